#pragma once

#include <QString>
#include <optional>

// Texts that come from outside the host (the agent's documents, whoever answered on its port),
// made fit before anything shows or logs them.
namespace host::outside_text {

// `text` on one line and bounded: every control character (C0, DEL, C1, the line and paragraph
// separators) becomes a blank, and beyond `maximum` characters it is cut and ends with "…".
QString bounded(const QString& text, qsizetype maximum);

// `text` when it has the form of a published version (2 to 4 dot-separated decimal parts, at
// most 32 characters); nullopt for anything else.
std::optional<QString> version(const QString& text);

}  // namespace host::outside_text
