// The program's own template (sheet "MTD-VAT") read straight from its file, without LibreOffice:
// the same block search, money reader and source as through the application, for reading only.
// Writing the receipt back still goes through LibreOffice.
#pragma once

#include "sources/Source.h"

namespace sheet {

class TemplateFileSource : public sources::Source {
public:
  explicit TemplateFileSource(QString file);
  sources::Reading read(const QDate &start, const QDate &end) const override;
  QString name() const override;

private:
  QString file_;
};

} // namespace sheet
