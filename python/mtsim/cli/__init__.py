"""The command lines, each a thin wrapper over the library."""
