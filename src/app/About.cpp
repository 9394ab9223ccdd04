// The About box, and its problem-report e-mail.
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>
#include <functional>

#include "app/MTD.h"
#include "utils/utils.h"

namespace {
const QString kIssueDate = QStringLiteral("29/03/2020");
const QString kTitle = QStringLiteral("Making Tax Digital - VAT");

// A label that reports a double click.
class EmailLabel : public QLabel {
public:
  using QLabel::QLabel;
  std::function<void()> onDoubleClick;

protected:
  void mouseDoubleClickEvent(QMouseEvent *e) override {
    if (e->button() == Qt::LeftButton && onDoubleClick) onDoubleClick();
  }
};

QString aboutText() {
  return QString::fromUtf8(
      "Vaduz IRU RAR Arozeviz Avaruziz, uses API’s to;\n"
      "Retrieve VAT obligations\n"
      "Submit VAT return for period\n"
      "Retrieve a submitted VAT return\n"
      "Retrieve VAT liabilities\n"
      "Retrieve VAT payments\n"
      "\n"
      "Version History\n"
      "29/03/2020 V3.17\n"
      "  First release of NELD: a Qt desktop program for Linux that files nine-box VAT returns\n"
      "  under Making Tax Digital. Sign-in on HMRC's own page with a loopback redirect,\n"
      "  fraud-prevention headers, obligations, liabilities, payments, viewing a filed return,\n"
      "  workbooks in LibreOffice Calc (.ods, .xlsx), printed copies, due-date tasks in iCalendar\n"
      "  form, and a local simulator of HMRC's sandbox for trying it out offline.\n"
      "\n"
      "This program is provided as is, without warranty of any kind, express or implied. You remain\n"
      "responsible for the figures you declare to HMRC; check them before you submit.\n"
      "\n"
      "Acknowledgements: built on Qt, LibreOffice and nlohmann::json.\n");
}
} // namespace

// The problem-report link: a new message to the maker with a four-line body. Each part is
// percent-encoded, so an author's name or version with '&' or '#' cannot break the link.
static QUrl ProblemReportUrl(const QString &address, const QString &version, const QString &author) {
  const QString body = "Tilte : " + kTitle + "\r\n" + "Version : " + version + "\r\n" + "Issue Date : " + kIssueDate +
                       "\r\n" + "Author : " + author + "\r\n";
  const QByteArray encoded = "mailto:" + QUrl::toPercentEncoding(address, "@+") + "?Subject=" +
                             QUrl::toPercentEncoding("Bug Report") + "&Body=" + QUrl::toPercentEncoding(body, "/:");
  return QUrl::fromEncoded(encoded, QUrl::StrictMode);
}

void TForm2::About_PBClick() {
  const QString author = settings().value(QStringLiteral("vendor"), QStringLiteral("author"));
  const QString address = settings().value(QStringLiteral("vendor"), QStringLiteral("contact_email")).trimmed();

  QDialog box(this);
  box.setObjectName("TAboutBox");
  box.setWindowTitle("About");
  box.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  auto *v = new QVBoxLayout(&box);
  auto addLabel = [&box, v](const char *name, const QString &text) {
    auto *l = new QLabel(text, &box);
    l->setObjectName(QString::fromLatin1(name));
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    v->addWidget(l);
    return l;
  };
  addLabel("project", kTitle);
  addLabel("ProductName", "Version : " + Version);
  addLabel("Author", "Author : " + author);
  addLabel("Date", "Date : " + kIssueDate);

  auto *mailRow = new QHBoxLayout;
  auto *picture = new QLabel(&box);
  picture->setObjectName("EmailPicture");
  picture->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(16, 16));
  auto *caption = new QLabel("For bug reports email - ", &box);
  caption->setObjectName("EmailCaption");
  auto *email = new EmailLabel(address, &box);
  email->setObjectName("email");
  email->setToolTip("Email the author");
  email->setAccessibleName("Email the author");
  email->setCursor(Qt::PointingHandCursor);
  email->setStyleSheet("color: palette(link); text-decoration: underline;");
  email->onDoubleClick = [this, &box, address, author] {
    const QUrl link = ProblemReportUrl(address, Version, author);
    if (address.isEmpty() || !link.isValid() || !openUrl(link))
      prompter().message("No e-mail program could be started. Please write to " +
                         (address.isEmpty() ? QStringLiteral("the author") : address) + ".");
    box.accept();
  };
  mailRow->addWidget(picture);
  mailRow->addWidget(caption);
  mailRow->addWidget(email, 1);
  v->addLayout(mailRow);

  auto *text = new QPlainTextEdit(&box);
  text->setObjectName("AboutText");
  text->setAccessibleName("About");
  text->setReadOnly(true);
  text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  text->setLineWrapMode(QPlainTextEdit::NoWrap);
  text->setPlainText(aboutText());
  v->addWidget(text, 1);

  auto *close = new QPushButton("Close", &box);
  close->setObjectName("BitBtn1");
  close->setToolTip("Close About Box");
  close->setDefault(true); // Enter closes the box
  QObject::connect(close, &QPushButton::clicked, &box, &QDialog::accept);
  v->addWidget(close, 0, Qt::AlignRight);
  box.setFixedSize(640, 460);
  prompter().exec(box);
}
