// The figures of a return from a JSON file: the nine members of HMRC's return body.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "submission/core/Money.h"

namespace cli {

// The figures of the file at path; nothing (and each problem in problems) when any is missing,
// given twice or not an amount, or when the file names another period than periodKey.
std::optional<money::ReturnFigures> figuresFromFile(const QString &path, const QString &periodKey, QStringList &problems);

} // namespace cli
