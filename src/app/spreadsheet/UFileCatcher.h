// TFileCatcher: the files of one drop on the main window, for the time that drop is handled.
#pragma once

#include <QPoint>
#include <QStringList>

class TFileCatcher {
public:
  TFileCatcher(QStringList files, QPoint dropPoint = {}) : fFiles(std::move(files)), fDropPoint(dropPoint) {}
  QString Files(int Idx) const { return Idx >= 0 && Idx < fFiles.size() ? fFiles.at(Idx) : QString(); }
  int FileCount() const { return int(fFiles.size()); }
  QPoint DropPoint() const { return fDropPoint; }

private:
  QStringList fFiles;
  QPoint fDropPoint;
};
