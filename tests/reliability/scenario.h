// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QString>

// What the traced scenario program (ledgerscenario) and the tests that read
// its trace agree on: the device it plays and the marks it leaves.
//
// The program appends its own lines to the trace, between the shim's events:
//   mark step NAME HEADERS_HEX          a stage begins; the host's raw headers
//   mark request INDEX AMOUNT RAW_HEX   a request is handed to the worker
//   mark status INDEX STATUS            the worker answered it (enum key, or
//                                       "none" when the call returned without)
//   mark external-write OFFSET HEX PATH a change made behind the library's back
//   mark done                           the scenario ran to its end
// Hex fields are "-" when empty. A status mark is left as the worker reports
// the status, between the file events of the call. Requests handed over
// together, as one batch, have their request marks one after the other
// before the call; their status marks follow in the same order.
namespace Scenario {

inline const QString serialNumber = QStringLiteral("SN-0001");
constexpr char separator = '|';
inline const QString firstHeaders = QStringLiteral("Item|Quantity|Unit price");
inline const QString otherHeaders = QStringLiteral("Item|Quantity|Unit price|VAT rate");

// A sealed run's commissioning, what `accounting seal init` does, before the
// fresh start: its failures go to standard error, not to the error log.
inline const QString commissionStep = QStringLiteral("commission");
inline const QString freshStartStep = QStringLiteral("fresh-start");
inline const QString transactionsStep = QStringLiteral("ten-transactions");
inline const QString sameHeadersStep = QStringLiteral("restart-same-headers");
inline const QString otherHeadersStep = QStringLiteral("restart-other-headers");
inline const QString editStep = QStringLiteral("edit-last-line");
inline const QString repairStep = QStringLiteral("repair");
inline const QString emptyRequestStep = QStringLiteral("empty-request");
inline const QString batchStep = QStringLiteral("batch-of-five");

} // namespace Scenario
