#pragma once

// Lets every communication component create its diagnostics window: the EPSNET window for an
// EPSNET line, the communication window for any other. The windowed program installs it before
// it creates its components; the windowless one never does, and its components have none.
void InstallDiagnosticFormFactory();
