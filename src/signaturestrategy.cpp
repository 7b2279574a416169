// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#include "signaturestrategy.h"

// Pure virtual, yet defined: derived destructors call it.
SignatureStrategy::~SignatureStrategy() = default;
