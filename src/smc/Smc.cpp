// SMC access functions (filled in with the SMC work).
