#include "cli/FiguresFile.h"

#include <QFile>
#include <QFileInfo>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "cli/Output.h"
#include "submission/core/ReturnCore.h"

namespace cli {

namespace {

// One member of the file's object: what kind of value it holds and, for a number or a text, its
// characters exactly as written in the file.
struct Member {
  enum class Kind { Number, Text, Other } kind = Kind::Other;
  std::string literal;
  const char *what = "";
};

// Reads the file's top-level members without ever turning a number into a floating-point value:
// a number reaches the money reader as the digits written ("100.0000000000000001" stays that, and
// is refused for its decimals; "1e2" is no amount at all).
class Members : public nlohmann::json_sax<nlohmann::json> {
public:
  std::map<std::string, Member> members;
  std::vector<std::string> twice;
  bool topIsObject = false;

  bool null() override { return value(Member::Kind::Other, {}, "null"); }
  bool boolean(bool b) override { return value(Member::Kind::Other, {}, b ? "true" : "false"); }
  bool number_integer(number_integer_t v) override { return value(Member::Kind::Number, std::to_string(v), "a number"); }
  bool number_unsigned(number_unsigned_t v) override { return value(Member::Kind::Number, std::to_string(v), "a number"); }
  bool number_float(number_float_t, const string_t &s) override { return value(Member::Kind::Number, s, "a number"); }
  bool string(string_t &s) override { return value(Member::Kind::Text, s, "a text"); }
  bool binary(binary_t &) override { return value(Member::Kind::Other, {}, "binary"); }
  bool start_object(std::size_t) override {
    if (depth_ == 0) topIsObject = true;
    else value(Member::Kind::Other, {}, "an object");
    ++depth_;
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    value(Member::Kind::Other, {}, "a list");
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool key(string_t &k) override {
    if (depth_ == 1) {
      if (members.count(k)) twice.push_back(k);
      key_ = k;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) override { return false; }

private:
  bool value(Member::Kind kind, std::string literal, const char *what) {
    if (depth_ == 1) members[key_] = Member{kind, std::move(literal), what};
    return true;
  }
  int depth_ = 0;
  std::string key_;
};

// The money reader's hint on negatives belongs only to a text that tries to write one.
QString reasonFor(const QString &text, QString reason) {
  const bool signLike = text.contains(QLatin1Char('-')) || text.contains(QChar(0x2212)) || text.contains(QLatin1Char('(')) ||
                        text.contains(QLatin1Char(')'));
  const QString hint = QStringLiteral(" (write a negative figure as -1234.56 or (1,234.56))");
  if (!signLike && reason.endsWith(hint)) reason.chop(hint.size());
  return reason;
}

} // namespace

std::optional<money::ReturnFigures> figuresFromFile(const QString &path, const QString &periodKey, QStringList &problems) {
  if (QFileInfo(path).isDir()) {
    problems << QStringLiteral("%1 is a folder, not a figures file").arg(path);
    return std::nullopt;
  }
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) {
    problems << QStringLiteral("%1 cannot be read: %2").arg(path, f.errorString());
    return std::nullopt;
  }
  const QByteArray bytes = f.read(1024 * 1024);
  Members read;
  if (!nlohmann::json::sax_parse(bytes.constData(), bytes.constData() + bytes.size(), &read)) {
    problems << QStringLiteral("%1 is not JSON").arg(path);
    return std::nullopt;
  }
  if (!read.topIsObject) {
    problems << QStringLiteral("%1 must hold one object with the nine members").arg(path);
    return std::nullopt;
  }
  // A member given twice is refused, never settled by taking one of the two.
  for (const std::string &name : read.twice)
    problems << QStringLiteral("%1 is given more than once in %2").arg(printable(QString::fromStdString(name)), path);
  // A file that names its period names the one being filed.
  if (const auto it = read.members.find("periodKey"); it != read.members.end()) {
    const QString named = QString::fromStdString(it->second.literal);
    if (it->second.kind != Member::Kind::Text || named != periodKey)
      problems << QStringLiteral("%1 is for the period %2, not for %3").arg(path, printable(named.isEmpty() ? QString::fromLatin1(it->second.what) : named), printable(periodKey));
  }
  money::ReturnFigures figures;
  for (int i = 0; i < 9; ++i) {
    const char *name = kBoxMembers[i];
    const auto it = read.members.find(name);
    if (it == read.members.end()) {
      problems << QStringLiteral("%1 (Box %2) is missing").arg(QString::fromLatin1(name)).arg(i + 1);
      continue;
    }
    if (it->second.kind == Member::Kind::Other) {
      problems << QStringLiteral("%1 (Box %2) is %3, not a figure").arg(QString::fromLatin1(name)).arg(i + 1).arg(QString::fromLatin1(it->second.what));
      continue;
    }
    // The text exactly as written: every character reaches the money reader.
    const QString text = QString::fromStdString(it->second.literal);
    const money::Reading r = money::readBox(i + 1, text, QLocale::c());
    if (r.ok) figures.pence[size_t(i)] = r.pence;
    else
      problems << QStringLiteral("%1 (Box %2) \"%3\": %4").arg(QString::fromLatin1(name)).arg(i + 1).arg(printable(text), reasonFor(text, r.reason));
  }
  if (!problems.isEmpty()) return std::nullopt;
  return figures;
}

} // namespace cli
