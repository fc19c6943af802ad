"""Phases, statistics and their pooling, from a length record. Reads tables
through :mod:`mtsim.io`; knows nothing of how a run was made."""
