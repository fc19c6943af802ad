"""Runs of the simulator by parameter name: the parameter table and presets,
seeds, the binary, run directories. Uses :mod:`mtsim.io` and
:mod:`mtsim.analysis`."""
