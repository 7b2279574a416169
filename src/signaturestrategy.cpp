#include "signaturestrategy.h"

// Pure virtual, yet defined: derived destructors call it.
SignatureStrategy::~SignatureStrategy() = default;
