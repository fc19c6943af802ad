"""The bottom layer: readers of the simulator's files (the table on standard
output and its CSV, the trace fort.55, the snapshots fort.50). Imports nothing
else of the package."""
