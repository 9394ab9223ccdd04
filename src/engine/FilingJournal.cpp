#include "engine/FilingJournal.h"

#include "utils/Files.h"
#include "utils/PrivateFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using Json = nlohmann::ordered_json;

namespace {
constexpr int kVersion = 1;

std::string str(const QString &s) { return s.toStdString(); }
QString qstr(const Json &j, const char *key) {
  if (!j.is_object()) return {};
  auto it = j.find(key);
  if (it == j.end()) return {};
  if (it->is_string()) return QString::fromStdString(it->get<std::string>());
  if (it->is_null()) return {};
  return QString::fromStdString(it->dump());
}
std::string isoTime(const QDateTime &t) { return str(t.toUTC().toString(Qt::ISODateWithMs)); }
QDateTime readTime(const Json &j) { return QDateTime::fromString(qstr(j, "time"), Qt::ISODateWithMs); }

[[noreturn]] void failWith(const QString &what, const QString &path, int err) {
  throw JournalError(str(QStringLiteral("%1 the filing journal %2: %3").arg(what, path, QString::fromLocal8Bit(std::strerror(err)))));
}

FilingOutcome::Result resultFrom(const QString &name) {
  if (name == "accepted") return FilingOutcome::Result::Accepted;
  if (name == "refused") return FilingOutcome::Result::Refused;
  return FilingOutcome::Result::Unknown;
}
} // namespace

QString FilingOutcome::header(const QString &name) const {
  for (const auto &h : headers)
    if (h.first.compare(name, Qt::CaseInsensitive) == 0) return h.second;
  return {};
}

QString FilingOutcome::member(const char *name) const {
  if (!body.is_object()) return {};
  auto it = body.find(name);
  if (it == body.end() || !it->is_string()) return {};
  return QString::fromStdString(it->get<std::string>());
}

FilingJournal::FilingJournal(QString path) : path_(std::move(path)) {}

QString FilingJournal::defaultPath() {
  QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  if (dir.isEmpty()) dir = QDir::homePath() + "/.local/share";
  return dir + "/NELD/filing-journal.jsonl";
}

QString FilingJournal::resultName(FilingOutcome::Result r) {
  switch (r) {
  case FilingOutcome::Result::Accepted: return QStringLiteral("accepted");
  case FilingOutcome::Result::Refused: return QStringLiteral("refused");
  case FilingOutcome::Result::Unknown: break;
  }
  return QStringLiteral("unknown");
}

void FilingJournal::append(const Json &record) {
  if (path_.isEmpty()) throw JournalError("no filing journal file is set");
  // Its folder is private from the first filing on, as the journal itself is.
  MakePrivateFolders(QFileInfo(path_).absolutePath());
  const QByteArray native = QFile::encodeName(path_);
  // A journal path that is not a regular file is refused before it is opened (a FIFO would block).
  if (const QString problem = NotRegularFileProblem(path_, QStringLiteral("The filing journal")); !problem.isEmpty())
    throw JournalError(str(problem));
  // O_NONBLOCK: should the path have become a FIFO since, the open fails instead of waiting.
  const int fd = ::open(native.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) failWith(QStringLiteral("Cannot open"), path_, errno);
  struct Closer {
    int fd;
    ~Closer() { if (fd >= 0) ::close(fd); }
  } closer{fd};
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (!regular) throw JournalError(str(NotRegularFileProblem(path_, QStringLiteral("The filing journal"))));
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  ::fchmod(fd, 0600); // a journal made by hand or by an older copy gets the same protection

  std::string line = record.dump(-1, ' ', false, Json::error_handler_t::replace);
  line += '\n';
  // A torn last line (the program died in the middle of a write) must not swallow this record.
  if (regular && st.st_size > 0) {
    const int rfd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    if (rfd >= 0) {
      char last = '\n';
      if (::pread(rfd, &last, 1, st.st_size - 1) == 1 && last != '\n') line.insert(line.begin(), '\n');
      ::close(rfd);
    }
  }
  const char *p = line.data();
  size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      failWith(QStringLiteral("Cannot write to"), path_, errno);
    }
    p += n;
    left -= size_t(n);
  }
  if (::fsync(fd) != 0) failWith(QStringLiteral("Cannot store"), path_, errno);
  const int fdCopy = closer.fd;
  closer.fd = -1;
  if (::close(fdCopy) != 0) failWith(QStringLiteral("Cannot close"), path_, errno);
}

QString FilingJournal::recordAttempt(FilingAttempt a) {
  if (a.id.isEmpty()) a.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
  if (!a.time.isValid()) a.time = QDateTime::currentDateTimeUtc();
  Json r;
  r["journal"] = "NELD filing journal";
  r["v"] = kVersion;
  r["type"] = "attempt";
  r["id"] = str(a.id);
  r["time"] = isoTime(a.time);
  r["mode"] = str(a.mode);
  r["vrn"] = str(a.vrn);
  r["periodKey"] = str(a.periodKey);
  r["start"] = str(a.periodStart);
  r["end"] = str(a.periodEnd);
  if (!a.declaration.isEmpty()) r["declaration"] = str(a.declaration);
  if (!a.filing.is_null()) r["filing"] = a.filing;
  r["body"] = a.body.toStdString();
  // The body as bytes too, so that what was sent can be shown exactly even if it was not UTF-8.
  r["bodyBase64"] = a.body.toBase64().toStdString();
  append(r);
  return a.id;
}

void FilingJournal::recordOutcome(FilingOutcome o) {
  if (!o.time.isValid()) o.time = QDateTime::currentDateTimeUtc();
  Json r;
  r["journal"] = "NELD filing journal";
  r["v"] = kVersion;
  r["type"] = "outcome";
  r["attempt"] = str(o.attemptId);
  r["time"] = isoTime(o.time);
  r["result"] = str(resultName(o.result));
  r["status"] = o.status;
  r["statusText"] = str(o.statusText);
  Json headers = Json::array();
  for (const auto &h : o.headers) headers.push_back(Json::array({str(h.first), str(h.second)}));
  r["headers"] = headers;
  r["body"] = o.body;
  if (!o.bodyText.isEmpty()) r["bodyText"] = str(o.bodyText);
  Json codes = Json::array();
  for (const QString &c : o.errorCodes) codes.push_back(str(c));
  r["errorCodes"] = codes;
  if (!o.reason.isEmpty()) r["reason"] = str(o.reason);
  append(r);
}

void FilingJournal::recordSettled(const QString &attemptId, const QString &received, const Json &filedReturn,
                                  bool matches) {
  Json r;
  r["journal"] = "NELD filing journal";
  r["v"] = kVersion;
  r["type"] = "settled";
  r["attempt"] = str(attemptId);
  r["time"] = isoTime(QDateTime::currentDateTimeUtc());
  r["received"] = str(received);
  if (!filedReturn.is_null()) {
    r["return"] = filedReturn;
    r["matches"] = matches;
  }
  append(r);
}

std::vector<FilingEntry> FilingJournal::entries(QStringList *warnings) const {
  std::vector<FilingEntry> out;
  QFile f(path_);
  if (!f.exists()) return out;
  if (const QString problem = NotRegularFileProblem(path_, QStringLiteral("The filing journal")); !problem.isEmpty())
    throw JournalError(str(problem));
  if (!f.open(QIODevice::ReadOnly))
    throw JournalError(str(QStringLiteral("Cannot read the filing journal %1: %2").arg(path_, f.errorString())));
  auto warn = [&](int lineNo, const QString &why) {
    if (warnings) warnings->append(QStringLiteral("%1 line %2 skipped: %3").arg(path_).arg(lineNo).arg(why));
  };
  auto find = [&](const QString &id) -> FilingEntry * {
    for (auto it = out.rbegin(); it != out.rend(); ++it)
      if (it->attempt.id == id) return &*it;
    return nullptr;
  };
  int lineNo = 0;
  while (!f.atEnd()) {
    const QByteArray raw = f.readLine();
    ++lineNo;
    const QByteArray line = raw.trimmed();
    if (line.isEmpty()) continue;
    Json j = Json::parse(line.constData(), line.constData() + line.size(), nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
      warn(lineNo, QStringLiteral("not a journal record (torn or damaged line)"));
      continue;
    }
    if (qstr(j, "journal") != QLatin1String("NELD filing journal")) {
      warn(lineNo, QStringLiteral("not a record of this program"));
      continue;
    }
    const QString type = qstr(j, "type");
    if (type == "attempt") {
      FilingEntry e;
      e.attempt.id = qstr(j, "id");
      e.attempt.time = readTime(j);
      e.attempt.mode = qstr(j, "mode");
      e.attempt.vrn = qstr(j, "vrn");
      e.attempt.periodKey = qstr(j, "periodKey");
      e.attempt.periodStart = qstr(j, "start");
      e.attempt.periodEnd = qstr(j, "end");
      e.attempt.declaration = qstr(j, "declaration");
      if (auto f = j.find("filing"); f != j.end() && f->is_object()) e.attempt.filing = *f;
      const QString b64 = qstr(j, "bodyBase64");
      e.attempt.body = b64.isEmpty() ? qstr(j, "body").toUtf8() : QByteArray::fromBase64(b64.toLatin1());
      if (e.attempt.id.isEmpty()) {
        warn(lineNo, QStringLiteral("attempt without an id"));
        continue;
      }
      out.push_back(std::move(e));
    } else if (type == "outcome") {
      FilingEntry *e = find(qstr(j, "attempt"));
      if (!e) {
        warn(lineNo, QStringLiteral("outcome of an attempt the journal does not hold"));
        continue;
      }
      FilingOutcome o;
      o.attemptId = e->attempt.id;
      o.time = readTime(j);
      o.result = resultFrom(qstr(j, "result"));
      o.status = j.value("status", 0);
      o.statusText = qstr(j, "statusText");
      if (auto h = j.find("headers"); h != j.end() && h->is_array())
        for (const Json &pair : *h)
          if (pair.is_array() && pair.size() == 2 && pair[0].is_string() && pair[1].is_string())
            o.headers.append({QString::fromStdString(pair[0].get<std::string>()),
                              QString::fromStdString(pair[1].get<std::string>())});
      if (auto b = j.find("body"); b != j.end()) o.body = *b;
      o.bodyText = qstr(j, "bodyText");
      if (auto c = j.find("errorCodes"); c != j.end() && c->is_array())
        for (const Json &code : *c)
          if (code.is_string()) o.errorCodes << QString::fromStdString(code.get<std::string>());
      o.reason = qstr(j, "reason");
      e->outcome = std::move(o);
    } else if (type == "settled") {
      FilingEntry *e = find(qstr(j, "attempt"));
      if (!e) {
        warn(lineNo, QStringLiteral("note on an attempt the journal does not hold"));
        continue;
      }
      e->settled = true;
      e->settledReceived = qstr(j, "received");
      if (auto ret = j.find("return"); ret != j.end() && ret->is_object()) {
        e->filedReturn = *ret;
        const auto m = j.find("matches");
        e->filedReturnMatches = m != j.end() && m->is_boolean() && m->get<bool>();
      }
    } else {
      warn(lineNo, QStringLiteral("unknown record type \"%1\"").arg(type));
    }
  }
  return out;
}

std::optional<FilingOutcome> FilingJournal::receiptFor(const QString &vrn, const QString &periodKey,
                                                       QStringList *warnings) const {
  const auto all = entries(warnings);
  for (auto it = all.rbegin(); it != all.rend(); ++it)
    if (it->attempt.vrn == vrn && it->attempt.periodKey == periodKey && it->outcome &&
        it->outcome->result == FilingOutcome::Result::Accepted)
      return it->outcome;
  return std::nullopt;
}
