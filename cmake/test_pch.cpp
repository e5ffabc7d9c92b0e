// The source of the test programs' precompiled header target: the header
// is all it compiles.
