// A workbook of the business's own layout, read by its map straight from the file.
#pragma once

#include "sources/Source.h"
#include "sources/WorkbookMap.h"

namespace sources {

class MappedWorkbookSource : public Source {
public:
  // `mapFile`: where the map was read (named in the source; may be empty for a map kept elsewhere).
  MappedWorkbookSource(QString file, WorkbookMap map, QString mapFile = QString());
  Reading read(const QDate &start, const QDate &end) const override;
  QString name() const override;
  const WorkbookMap &map() const { return map_; }

private:
  QString file_, mapFile_;
  WorkbookMap map_;
};

} // namespace sources
