"""Figures of runs and fits. Each plot function takes its axes; importing
never changes matplotlib's backend."""
