# The caller's line.
