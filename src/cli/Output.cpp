#include "cli/Output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/Arguments.h"
#include "api/core/LiabilitiesModel.h"
#include "api/core/OAuthFlow.h"

namespace cli {

QTextStream &out() {
  static QTextStream s(stdout);
  return s;
}
QTextStream &err() {
  static QTextStream s(stderr);
  return s;
}
void progress(const QString &line) { err() << "neld-cli: " << line << Qt::endl; }

std::string s(const QString &t) { return t.toStdString(); }

QString shown(const QString &amount) {
  if (amount.isEmpty()) return amount;
  try {
    return FormatAmount(amount);
  } catch (const std::exception &) {
    return amount;
  }
}
Json orNull(const QString &t) { return t.isEmpty() ? Json() : Json(t.toStdString()); }

void table(const QStringList &heads, const QList<QStringList> &rows, QTextStream &to) {
  QList<int> width;
  for (const QString &h : heads) width << int(h.size());
  for (const QStringList &r : rows)
    for (int i = 0; i < r.size() && i < width.size(); ++i) width[i] = qMax(width[i], int(r[i].size()));
  auto line = [&](const QStringList &cells) {
    QString text;
    for (int i = 0; i < cells.size(); ++i)
      text += i + 1 < cells.size() ? cells[i].leftJustified(width[i] + 2) : cells[i];
    to << text.trimmed() << '\n';
  };
  line(heads);
  for (const QStringList &r : rows) line(r);
  if (rows.isEmpty()) to << "(none)\n";
}

namespace {
bool lost = false;
QStringList &outcomes() {
  static QStringList lines;
  return lines;
}
} // namespace

bool outputWritten() {
  out().flush();
  const bool ok = out().status() == QTextStream::Ok && std::fflush(stdout) == 0 && !std::ferror(stdout);
  if (!ok && !lost)
    progress(QStringLiteral("standard output could not be written (%1)").arg(QString::fromLocal8Bit(std::strerror(errno))));
  lost = lost || !ok;
  return ok;
}
bool outputLost() { return lost; }

void noteOutcome(const QString &line) { outcomes() << line; }
void tellOutcomesOnStandardError() {
  for (const QString &line : outcomes()) progress(QStringLiteral("outcome: ") + line);
}

QString printable(const QString &text) { return DisplaySafe(text, 4000); }

int indent(const Options &o) { return o.jsonl ? -1 : 2; }
const char *modeName(const Options &o) { return o.sandbox ? "sandbox" : "live"; }

void emitLine(const Options &o, const Json &item) {
  if (!o.jsonl) return;
  Json line{{"command", o.command.toStdString()}, {"mode", modeName(o)}};
  for (auto it = item.begin(); it != item.end(); ++it) line[it.key()] = it.value();
  out() << QString::fromStdString(line.dump()) << '\n';
  outputWritten();
}

void section(const Options &o, const QString &vrn) {
  static bool first = true;
  if (!first) out() << '\n';
  first = false;
  out() << "VAT number " << vrn << (o.sandbox ? " (sandbox)" : "") << '\n';
}

} // namespace cli
