// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include "ledgercontender.h"

#include <QString>

#include <map>
#include <memory>

class Accounter;

// The library as a host uses it: an Accounter, whose worker thread records.
class AccounterContender : public LedgerContender
{
public:
    // Sealed: the backup directory is commissioned for seals (at the default
    // interval) before the first Accounter starts on it.
    enum class Sealing { Off, On };
    // PerRound: each round constructs and destroys an Accounter, whose
    // start-up and shut-down are in the time. Kept: one Accounter per set of
    // files lives from its first round to the end of the run, as a till's
    // does all day; a round times its sales alone, and the shut-down (with
    // its seal) is in no round.
    enum class Life { PerRound, Kept };

    explicit AccounterContender(Sealing sealing = Sealing::Off, Life life = Life::PerRound);
    ~AccounterContender() override;

    void open(const LedgerDirectories& directories) override;
    bool record(const QString& rawText, int taxableAmount) override;
    void awaitRecorded() override;
    void finish() override;

private:
    const Sealing sealing;
    const Life life;
    std::unique_ptr<Accounter> accounter;
    // Life::Kept: every Accounter, by its ledger directory; accounter is the
    // one in use.
    std::map<QString, std::unique_ptr<Accounter>> kept;
    Accounter* current = nullptr;
};
