// The command line of neld-cli: the options every command shares, and each command's own.
#pragma once

#include <QDate>
#include <QMap>
#include <QString>
#include <QStringList>

namespace cli {

struct Options {
  bool sandbox = false, json = false, jsonl = false, open = false, declare = false, write = false, agent = false;
  bool unattended = false, attended = false;
  QStringList given; // the command options given, checked against the command's own
  QStringList vrns;
  QString command;
  QStringList positional;
  QDate from, to;
  QString workbook, figures;
  // The values of a command's own options that have no member above (the command's table row
  // names them), by option name: "--map" -> "map.json". A flag of its own holds "".
  QMap<QString, QString> values;
  QString value(const QString &option) const { return values.value(option); }
  bool has(const QString &option) const { return values.contains(option); }
};

// The usage on standard error after the problem; returns kUsage.
int usage(const QString &problem);

// Reads the arguments: -1 to go on, kHelpShown when help or the version was printed, or the
// status to end with (kUsage).
int parse(const QStringList &args, Options &o);

} // namespace cli
