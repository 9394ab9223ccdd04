// One headless LibreOffice per test program, on a profile in a temporary folder, plus helpers
// that build workbooks through it.
#pragma once

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <functional>
#include <memory>

#include "spreadsheet/core/SpreadsheetLink.h"

class OfficeFixture {
public:
  QTemporaryDir dir;
  std::unique_ptr<SpreadsheetLink> link;

  SpreadsheetOptions options() const {
    SpreadsheetOptions o;
    o.profileDir = dir.filePath("profile");
    o.pipeName = QString("neld-test-%1").arg(QCoreApplication::applicationPid());
    o.headless = true;
    return o;
  }

  // Starts the application; the first start on a fresh profile takes a while.
  void start() {
    link = std::make_unique<SpreadsheetLink>(options());
    link->obtainDesktop();
  }

  void stop() {
    if (!link) return;
    const qint64 group = link->startedGroup();
    link->terminate();
    // the launcher runs in its own session; end its whole group by id in case terminate was ignored
    if (group > 0) ::kill(-pid_t(group), SIGKILL);
    link.reset();
  }

  QString path(const QString &name) const { return dir.filePath(name); }

  // Builds a workbook at `file` whose sheet `sheetName` is filled by `fill`, then closes it.
  void build(const QString &file, const std::function<void(sheet::Sheet &)> &fill,
             const QString &sheetName = QStringLiteral("MTD-VAT")) {
    auto doc = link->createWorkbook();
    auto s = link->renameFirstSheet(doc, sheetName);
    fill(s);
    link->storeAs(doc, file);
    link->close(doc);
  }

  // Closes every document the application holds (between cases, so "the first workbook" is known).
  void closeAll() {
    for (const auto &d : link->documents()) link->close(d);
  }
};
