// The verifier steps that chain verification and the algorithm object drive
// (the vermodel lookup, one scored comparison, the decision from a score) are
// declared in the public verifier header.
#pragma once
#include "qv_verifier.h"
