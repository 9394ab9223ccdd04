#include "utils/Settings.h"

#include "utils/Files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace {
constexpr QFileDevice::Permissions kOwnerFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions kOwnerDir = kOwnerFile | QFileDevice::ExeOwner;
constexpr QFileDevice::Permissions kOthers = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                             QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                             QFileDevice::WriteOther | QFileDevice::ExeOther;

// The INI form of a value that QSettings reads back as the same single string.
QString iniValue(const QString &v) {
  static const QString special = QStringLiteral(";,\"\\#");
  bool quote = !v.isEmpty() && (v.front().isSpace() || v.back().isSpace());
  for (QChar c : v) quote = quote || special.contains(c) || c < QChar(' ');
  if (!quote) return v;
  QString out = QStringLiteral("\"");
  for (QChar c : v) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') out += QStringLiteral("\\n");
    else if (c == '\r') out += QStringLiteral("\\r");
    else if (c == '\t') out += QStringLiteral("\\t");
    else out += c;
  }
  return out + '"';
}

QString octal(QFileDevice::Permissions p) {
  int mode = 0;
  const std::pair<QFileDevice::Permission, int> bits[] = {
      {QFileDevice::ReadOwner, 0400}, {QFileDevice::WriteOwner, 0200}, {QFileDevice::ExeOwner, 0100},
      {QFileDevice::ReadGroup, 040},  {QFileDevice::WriteGroup, 020},  {QFileDevice::ExeGroup, 010},
      {QFileDevice::ReadOther, 04},   {QFileDevice::WriteOther, 02},   {QFileDevice::ExeOther, 01}};
  for (auto [bit, value] : bits)
    if (p & bit) mode |= value;
  return QString::number(mode, 8).rightJustified(4, '0');
}

bool makeOwnerFolder(const QString &path) {
  if (QFileInfo(path).isDir()) return true;
  if (!QDir().mkpath(path)) return false;
  return QFile::setPermissions(path, kOwnerDir);
}

// One line of the file as text: UTF-8, or where its bytes are not UTF-8, Latin-1 (as an older
// editor may have saved it), so that no character is lost to a replacement mark.
QString lineText(const QByteArray &line) {
  const QString utf8 = QString::fromUtf8(line);
  return utf8.toUtf8() == line ? utf8 : QString::fromLatin1(line);
}

const QString kWhat = QStringLiteral("The settings file");

// Writes the file through a temporary file that is only ever readable by the user.
bool writeOwnerFile(const QString &path, const QByteArray &text) {
  if (!makeOwnerFolder(QFileInfo(path).absolutePath())) return false;
  QSaveFile f(path);
  if (!f.open(QIODevice::WriteOnly)) return false;
  f.setPermissions(kOwnerFile);
  f.write(text);
  return f.commit();
}
} // namespace

const std::vector<Settings::Key> &Settings::Keys() {
  static const std::vector<Key> keys = {
      {"live", "base_url", "https://api.service.hmrc.gov.uk/", "HMRC's API address for live filing"},
      {"live", "client_id", "", "Client ID of your application on HMRC's Developer Hub (production credentials)"},
      {"live", "client_secret", "", "Client secret of that application; moved into the desktop keyring at the next start"},
      {"live", "server_token", "", "Server token of that application, only for an older application that has one (otherwise the client-credentials grant serves the application-restricted calls)"},
      {"sandbox", "base_url", "https://test-api.service.hmrc.gov.uk/", "HMRC's sandbox API address (test users, test returns)"},
      {"sandbox", "client_id", "", "Client ID of your application's sandbox credentials"},
      {"sandbox", "client_secret", "", "Client secret of the sandbox credentials; moved into the keyring at the next start"},
      {"sandbox", "server_token", "", "Server token of the sandbox credentials, only for an older application that has one (otherwise the client-credentials grant serves the application-restricted calls, test users among them)"},
      {"oauth", "redirect_uri", "http://localhost:8080", "Redirect URI registered with your application; HMRC sends you back here after sign-in"},
      {"oauth", "browser", "xdg-open", "Program neld-cli opens HMRC's sign-in address with (the address is added as its last argument)"},
      {"network", "probe_url", "", "Address probed before talking to HMRC (empty: HMRC's own API address of the mode in use)"},
      {"network", "rate", "3", "Most requests a second to HMRC in one run (HMRC's limit per application is 3; 0 lifts the limit, for benchmarks against a local simulator)"},
      {"network", "retries", "3", "How many times a call is tried again after HMRC answered 429, or a read got a server error or no answer (0 to 10)"},
      {"device", "id", "", "This device's identifier for HMRC's fraud-prevention headers (made once)"},
      {"vendor", "licence_id", "", "Licence identifier sent to HMRC (made once)"},
      {"vendor", "author", "NELD maintainers", "The author shown in the About box and in its problem-report e-mail"},
      {"vendor", "contact_email", "neld-maintainers@example.org", "The address the About box's problem report is written to"},
      {"update", "url", "", "Address of the update control file checked at start-up (empty: no update check)"},
      {"journal", "file", "", "The filing journal, one line per attempt and answer (empty: ~/.local/share/NELD/filing-journal.jsonl)"},
      {"reminder", "file", "", "Task file of \"Set Outlook Reminder\" (empty: ~/.local/share/NELD/NELD-tasks.ics)"},
      {"spreadsheet", "profile_dir", "", "LibreOffice profile folder for a separate instance (empty: your own LibreOffice)"},
      {"spreadsheet", "pipe_name", "", "Name of the pipe to LibreOffice (empty: neld-<your user name>)"},
      {"spreadsheet", "headless", "", "1: start LibreOffice without windows (also the case without a display)"},
      {"spreadsheet", "soffice", "", "The LibreOffice program to start (empty: soffice on the PATH)"},
      {"spreadsheet", "start_timeout", "", "Seconds to wait for a LibreOffice the program started (empty: 120)"},
      {"retrieval", "penalties", "true", "false: a retrieval run leaves out penalties and registration facts (the Penalties tab's check box)"},
      {"keyring", "backend", "auto", "Where tokens and client secrets are kept: auto (desktop keyring, else a private file), keyring, file"},
      {"keyring", "file", "", "The private file used without a keyring (empty: ~/.local/state/NELD/secrets)"},
      {"user", "type", "business", "Who files: business (its own returns) or agent (for clients who authorised your agent services account)"},
      {"user", "arn", "", "An agent's agent services account number (ARN, for example XARN1234567), with which it asks clients for authorisation"},
      {"clients", "count", "0", "The window's client list (\"Clients…\" on User Settings), kept by the program: count is how many; vrn_N, name_N, workbook_N and request_N (N from 1 to count) are each client's VAT number, business name, workbook file and an agent's latest request to it for authorisation"},
  };
  return keys;
}

QString Settings::TemplateText() {
  QString t = QStringLiteral(
      "; NELD settings. Lines starting with ';' are comments; a key left commented out keeps the\n"
      "; default shown. Every key can also be given as the environment variable NELD_<GROUP>_<KEY>.\n"
      "; This file holds your application's credentials: keep it readable only by you (mode 600).\n");
  QString group;
  for (const Key &k : Keys()) {
    if (group != k.group) {
      group = k.group;
      t += "\n[" + group + "]\n";
    }
    t += QStringLiteral("; %1\n").arg(QString::fromUtf8(k.comment));
    const QString def = QString::fromUtf8(k.defaultValue);
    // Keys the user fills in stand ready; the others show their default, commented out.
    if (def.isEmpty()) t += QStringLiteral("%1=\n").arg(k.key);
    else t += QStringLiteral(";%1=%2\n").arg(k.key, iniValue(def));
  }
  return t;
}

QString Settings::defaultFilePath() {
  const QString env = qEnvironmentVariable("NELD_SETTINGS");
  if (!env.isEmpty()) return env;
  QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  if (dir.isEmpty()) dir = QDir::homePath() + "/.config";
  return dir + "/NELD/NELD.ini";
}

Settings::Settings(const QString &iniPath) : path_(iniPath.isEmpty() ? defaultFilePath() : iniPath) { reload(); }

Settings::~Settings() = default;

namespace {
// One value as QSettings writes it: plain, or in double quotes with backslash escapes.
QString unquote(const QString &raw) {
  QString out;
  bool quoted = false;
  for (qsizetype i = 0; i < raw.size(); ++i) {
    const QChar c = raw[i];
    if (c == '"') {
      quoted = !quoted;
    } else if (c == '\\' && i + 1 < raw.size()) {
      const QChar n = raw[++i];
      out += n == 'n' ? QChar('\n') : n == 'r' ? QChar('\r') : n == 't' ? QChar('\t') : n;
    } else if (quoted || !c.isSpace() || !out.isEmpty()) {
      out += c;
    }
  }
  // blanks after an unquoted value are not part of it
  if (!raw.trimmed().endsWith('"')) out = out.trimmed();
  return out;
}
} // namespace

// The file is read here rather than through QSettings, whose cache of a file can miss a rewrite
// that keeps the size within the same millisecond.
void Settings::reload() {
  values_.clear();
  const FileContents file = ReadRegularFile(path_, kWhat, kMaxFileBytes);
  problem_ = file.problem;
  if (!file.problem.isEmpty()) return;
  QString group = QStringLiteral("General");
  for (const QByteArray &bytes : file.bytes.split('\n')) {
    const QString t = lineText(bytes).trimmed();
    if (t.isEmpty() || t.startsWith(';') || t.startsWith('#')) continue;
    if (t.startsWith('[') && t.endsWith(']')) {
      group = t.mid(1, t.size() - 2).trimmed();
      continue;
    }
    const qsizetype eq = t.indexOf('=');
    if (eq <= 0) continue;
    values_.insert(group + '/' + t.left(eq).trimmed(), unquote(t.mid(eq + 1)));
  }
}

QString Settings::environmentName(const QString &group, const QString &key) {
  return QStringLiteral("NELD_%1_%2").arg(group.toUpper(), key.toUpper());
}

QString Settings::defaultValue(const QString &group, const QString &key) {
  for (const Key &k : Keys())
    if (group == QLatin1String(k.group) && key == QLatin1String(k.key)) return QString::fromUtf8(k.defaultValue);
  return QString();
}

bool Settings::fromEnvironment(const QString &group, const QString &key) const {
  return !qgetenv(environmentName(group, key).toLatin1().constData()).isNull();
}

QString Settings::fileValue(const QString &group, const QString &key) const {
  return values_.value(group + '/' + key);
}

QString Settings::value(const QString &group, const QString &key) const {
  const QByteArray env = qgetenv(environmentName(group, key).toLatin1().constData());
  if (!env.isNull()) return QString::fromUtf8(env);
  // An empty line in the template stands for "not set yet".
  const QString v = values_.value(group + '/' + key);
  if (!v.isEmpty()) return v;
  return defaultValue(group, key);
}

void Settings::setValue(const QString &group, const QString &key, const QString &value) {
  // The lines as bytes: only the line of the key is written anew, every other line goes back
  // byte for byte (whatever its encoding).
  const FileContents file = ReadRegularFile(path_, kWhat, kMaxFileBytes);
  if (!file.problem.isEmpty()) {
    problem_ = file.problem; // a file that is not used is not written either
    return;
  }
  QList<QByteArray> lines = file.bytes.isEmpty() ? QList<QByteArray>{} : file.bytes.split('\n');
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  const QByteArray line = (key + '=' + iniValue(value)).toUtf8();
  auto text = [&lines](qsizetype i) { return lineText(lines[i]).trimmed(); };
  auto keyOf = [](const QString &l) { return l.section('=', 0, 0).trimmed(); };
  qsizetype section = -1;
  for (qsizetype i = 0; i < lines.size(); ++i)
    if (text(i).compare('[' + group + ']', Qt::CaseInsensitive) == 0) section = i;
  if (section < 0) {
    if (!lines.isEmpty() && !text(lines.size() - 1).isEmpty()) lines << QByteArray();
    lines << ('[' + group + ']').toUtf8() << line;
  } else {
    qsizetype end = section + 1, set = -1, commented = -1;
    for (; end < lines.size() && !text(end).startsWith('['); ++end) {
      const QString t = text(end);
      if (t.startsWith(';')) {
        if (t.contains('=') && keyOf(t.mid(1)) == key) commented = end;
      } else if (t.contains('=') && keyOf(t) == key) {
        set = end;
      }
    }
    if (set >= 0) lines[set] = line;
    else if (commented >= 0) lines.insert(commented + 1, line);
    else {
      while (end > section + 1 && text(end - 1).isEmpty()) --end;
      lines.insert(end, line);
    }
  }
  writeOwnerFile(path_, lines.join('\n') + '\n');
  reload();
}

QString Settings::filePath() const { return path_; }

QStringList Settings::prepareFile() {
  QStringList notes;
  reload();
  if (!problem_.isEmpty()) // never written over: it may be the user's own file at the wrong path
    return {QStringLiteral("Settings: ") + problem_ + QStringLiteral(" The program runs on the defaults and the "
                                                                      "environment's NELD_ settings.")};
  const QFileInfo info(path_);
  if (!info.exists()) {
    if (writeOwnerFile(path_, TemplateText().toUtf8())) {
      notes << QStringLiteral("Settings: a commented settings file was written to %1; put your HMRC application's "
                              "credentials there (see docs/filing-for-real.md, \"Filing for real\").")
                   .arg(path_);
    } else {
      notes << QStringLiteral("Settings: the settings file %1 could not be written.").arg(path_);
    }
    reload();
    return notes;
  }
  if (info.permissions() & kOthers)
    notes << QStringLiteral("Settings: %1 can be read by other users (mode %2) and may hold your credentials; "
                            "make it private with: chmod 600 \"%1\"")
                 .arg(path_, octal(info.permissions()));
  const QFileInfo folder(info.absolutePath());
  if (folder.permissions() & (QFileDevice::WriteGroup | QFileDevice::WriteOther))
    notes << QStringLiteral("Settings: the folder %1 can be changed by other users (mode %2); make it private with: "
                            "chmod 700 \"%1\"")
                 .arg(folder.absoluteFilePath(), octal(folder.permissions()));
  return notes;
}
