// The door layer library; its units are listed in doorlayer/*.cmake.
