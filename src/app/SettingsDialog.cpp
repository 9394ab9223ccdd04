#include "app/SettingsDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <functional>

#include "engine/TokenStore.h"
#include "utils/Settings.h"

namespace {
// Settings the running program takes at once (the credentials are read again by the caller); the
// others are read at start-up.
const QStringList kAtOnce = {"live/client_id", "live/client_secret", "live/server_token", "live/base_url",
                             "sandbox/client_id", "sandbox/client_secret", "sandbox/server_token", "sandbox/base_url"};
const char *const kDefaultRate = "3";

QString label(const QString &key) {
  static const QHash<QString, QString> names = {
      {"client_id", "Client ID"},       {"client_secret", "Client secret"}, {"server_token", "Server token"},
      {"base_url", "API address"},      {"redirect_uri", "Redirect address"}, {"file", "File"},
      {"url", "Update address"},        {"rate", "Requests per second"}};
  return names.value(key, key);
}

// The name a screen reader gives a field: its row's label, with the mode for the two credential
// groups ("Sandbox client secret"), never the settings file's group and key.
QString spokenName(const QString &group, const QString &key) {
  static const QHash<QString, QString> others = {{"oauth/redirect_uri", "Redirect address"},
                                                 {"keyring/file", "Private file for secrets"},
                                                 {"journal/file", "Filing journal"},
                                                 {"update/url", "Update address"},
                                                 {"network/rate", "Requests per second"}};
  if (group == QLatin1String("live") || group == QLatin1String("sandbox")) {
    QString l = label(key);
    if (!l.startsWith(QLatin1String("API")) && !l.startsWith(QLatin1String("ID"))) l[0] = l[0].toLower();
    return (group == QLatin1String("live") ? QStringLiteral("Live ") : QStringLiteral("Sandbox ")) + l;
  }
  return others.value(group + '/' + key, label(key));
}
} // namespace

QLineEdit *SettingsDialog::field(const QString &group, const QString &key) {
  auto *e = new QLineEdit(this);
  e->setObjectName(QStringLiteral("Setting_%1_%2").arg(group, key));
  e->setText(settings_.value(group, key));
  e->setAccessibleName(spokenName(group, key));
  if (settings_.fromEnvironment(group, key)) {
    e->setEnabled(false);
    e->setToolTip(QStringLiteral("Set by the environment variable %1").arg(Settings::environmentName(group, key)));
  }
  fields_.insert(group + '/' + key, e);
  return e;
}

SettingsDialog::SettingsDialog(Settings &settings, QWidget *parent) : QDialog(parent), settings_(settings) {
  setObjectName(QStringLiteral("SettingsDialog"));
  setWindowTitle(QStringLiteral("NELD Settings"));
  auto *outer = new QVBoxLayout(this);
  auto *intro = new QLabel(QStringLiteral("Settings file: %1").arg(settings.filePath()), this);
  intro->setObjectName(QStringLiteral("SettingsFile"));
  intro->setWordWrap(true);
  intro->setTextInteractionFlags(Qt::TextSelectableByMouse);
  outer->addWidget(intro);

  auto *page = new QWidget;
  auto *v = new QVBoxLayout(page);
  TokenStore store(TokenStore::OptionsFrom(settings));
  for (const QString &mode : {QStringLiteral("live"), QStringLiteral("sandbox")}) {
    auto *box = new QGroupBox(mode == "live" ? QStringLiteral("Live (filing with HMRC)") : QStringLiteral("Sandbox (HMRC's test service)"), page);
    auto *form = new QFormLayout(box);
    form->addRow(label("client_id"), field(mode, "client_id"));
    for (const QString &key : {QStringLiteral("client_secret"), QStringLiteral("server_token")}) {
      // A secret is never shown back: the box starts empty and says whether one is kept.
      auto *e = new QLineEdit(box);
      e->setObjectName(QStringLiteral("Setting_%1_%2").arg(mode, key));
      e->setEchoMode(QLineEdit::Password);
      e->setAccessibleName(spokenName(mode, key));
      const bool kept = !settings.fileValue(mode, key).isEmpty() || !store.read(TokenStore::Key(mode, QString(), key)).isEmpty();
      e->setPlaceholderText(kept ? QStringLiteral("kept in the keyring; type a new one to replace it")
                                 : QStringLiteral("not set"));
      if (settings.fromEnvironment(mode, key)) {
        e->setEnabled(false);
        e->setPlaceholderText(QStringLiteral("set by %1").arg(Settings::environmentName(mode, key)));
      }
      secrets_.insert(mode + '/' + key, e);
      form->addRow(label(key), e);
    }
    form->addRow(label("base_url"), field(mode, "base_url"));
    v->addWidget(box);
  }

  auto *other = new QGroupBox(QStringLiteral("Sign-in, storage and network"), page);
  auto *form = new QFormLayout(other);
  form->addRow(label("redirect_uri"), field("oauth", "redirect_uri"));
  backend_ = new QComboBox(other);
  backend_->setObjectName(QStringLiteral("Setting_keyring_backend"));
  backend_->addItem(QStringLiteral("The desktop keyring, else a private file"), QStringLiteral("auto"));
  backend_->addItem(QStringLiteral("The desktop keyring only"), QStringLiteral("keyring"));
  backend_->addItem(QStringLiteral("A private file"), QStringLiteral("file"));
  backend_->setAccessibleName(QStringLiteral("Where secrets are kept"));
  const int at = backend_->findData(settings.value("keyring", "backend").trimmed().toLower());
  backend_->setCurrentIndex(at < 0 ? 0 : at);
  backend_->setEnabled(!settings.fromEnvironment("keyring", "backend"));
  form->addRow(QStringLiteral("Secrets kept in"), backend_);
  QLineEdit *keyringFile = field("keyring", "file");
  keyringFile->setPlaceholderText(TokenStore::DefaultFile());
  form->addRow(QStringLiteral("Private file"), keyringFile);
  QLineEdit *journal = field("journal", "file");
  journal->setPlaceholderText(QStringLiteral("~/.local/share/NELD/filing-journal.jsonl"));
  form->addRow(QStringLiteral("Filing journal"), journal);
  QLineEdit *update = field("update", "url");
  update->setPlaceholderText(QStringLiteral("no update check"));
  form->addRow(label("url"), update);
  QLineEdit *rate = field("network", "rate");
  if (rate->text().trimmed().isEmpty()) rate->setText(QString::fromLatin1(kDefaultRate));
  rate->setValidator(new QIntValidator(1, 100, rate));
  rate->setToolTip(QStringLiteral("At most this many requests to HMRC each second (HMRC allows 3)"));
  form->addRow(label("rate"), rate);
  v->addWidget(other);
  v->addStretch(1);

  auto *scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidget(page);
  outer->addWidget(scroll, 1);

  note_ = new QLabel(QStringLiteral("Client secrets and server tokens go to the keyring, never into the settings file. "
                                    "Credentials apply at once; the other settings at the next start."),
                     this);
  note_->setObjectName(QStringLiteral("SettingsNote"));
  note_->setWordWrap(true);
  outer->addWidget(note_);
  auto *buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
  buttons->setObjectName(QStringLiteral("SettingsButtons"));
  buttons->button(QDialogButtonBox::Save)->setObjectName(QStringLiteral("SettingsSave"));
  buttons->button(QDialogButtonBox::Save)->setDefault(true);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  outer->addWidget(buttons);
  resize(640, 600);
}

QStringList SettingsDialog::save(bool *restartNeeded) {
  changed_.clear();
  QStringList lines, later;
  for (auto it = fields_.cbegin(); it != fields_.cend(); ++it) {
    QLineEdit *e = it.value();
    if (!e->isEnabled()) continue;
    const QString group = it.key().section('/', 0, 0), key = it.key().section('/', 1);
    const QString now = e->text().trimmed();
    QString before = settings_.value(group, key);
    if (group == "network" && key == "rate" && before.trimmed().isEmpty()) before = QString::fromLatin1(kDefaultRate);
    if (now == before.trimmed()) continue;
    settings_.setValue(group, key, now);
    changed_ << it.key();
  }
  const QString backend = backend_->currentData().toString();
  if (backend_->isEnabled() && backend != settings_.value("keyring", "backend").trimmed().toLower()) {
    settings_.setValue("keyring", "backend", backend);
    changed_ << QStringLiteral("keyring/backend");
  }
  // Secrets into the store the settings now name; the file never holds them.
  TokenStore store(TokenStore::OptionsFrom(settings_));
  for (auto it = secrets_.cbegin(); it != secrets_.cend(); ++it) {
    QLineEdit *e = it.value();
    const QString secret = e->text().trimmed();
    if (!e->isEnabled() || secret.isEmpty()) continue;
    const QString group = it.key().section('/', 0, 0), key = it.key().section('/', 1);
    if (store.write(TokenStore::Key(group, QString(), key), secret)) {
      settings_.setValue(group, key, QString());
      changed_ << it.key();
      lines << QStringLiteral("Settings: [%1] %2 kept in %3.")
                   .arg(group, key, store.usesFile() ? store.file() : QStringLiteral("the desktop keyring"));
    } else {
      lines << QStringLiteral("Settings: [%1] %2 could not be kept (%3); nothing was written.").arg(group, key, store.lastError());
    }
    e->clear();
  }
  for (const QString &c : changed_) {
    if (!kAtOnce.contains(c)) later << QStringLiteral("[%1] %2").arg(c.section('/', 0, 0), c.section('/', 1));
  }
  if (changed_.isEmpty()) lines << QStringLiteral("Settings: nothing was changed.");
  else lines.prepend(QStringLiteral("Settings saved in %1.").arg(settings_.filePath()));
  if (!later.isEmpty()) lines << QStringLiteral("These take effect when NELD is started again: %1.").arg(later.join(", "));
  if (restartNeeded) *restartNeeded = !later.isEmpty();
  return lines;
}

QStringList RunSettingsDialog(Settings &settings, QWidget *parent, const std::function<int(QDialog &)> &exec) {
  SettingsDialog dialog(settings, parent);
  if (exec(dialog) != QDialog::Accepted) return {};
  return dialog.save();
}
