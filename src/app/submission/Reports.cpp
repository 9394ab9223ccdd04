#include "app/submission/Reports.h"

#include <QAction>
#include <QDir>
#include <QRegularExpression>
#include <QStandardPaths>
#include <cmath>
#include <QFileInfo>
#include <QImage>
#include <QPageLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QTextBlock>
#include <QToolBar>
#include <stdexcept>

#include "app/MTD.h"
#include "app/api/AccountView.h"
#include "app/submission/JournalLink.h"
#include "api/core/LiabilitiesModel.h"
#include "submission/core/ReturnCore.h"

namespace {
// Box 7 reads a little differently on paper.
const char *const kPrintedBox7 =
    "Total value of purchases and all other inputs excluding any VAT.   Include your box 9 figure (Box 7):";

const int kLabelY[9] = {93, 103, 112, 122, 135, 144, 157, 169, 181};
const int kValueY[9] = {93, 101, 110, 120, 134, 144, 157, 169, 181};

// The small picture beside the declaration: a green tick, 16 x 16 pixels.
QImage tickIcon() {
  QImage img(16, 16, QImage::Format_ARGB32);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  QPen pen(QColor(0, 128, 0), 2.5);
  pen.setCapStyle(Qt::RoundCap);
  p.setPen(pen);
  QPainterPath path;
  path.moveTo(3, 8.5);
  path.lineTo(6.5, 12);
  path.lineTo(13, 4);
  p.drawPath(path);
  return img;
}

// A large mark from corner to corner, in outline so the figures under it stay readable. Sized in
// device pixels (a path's text knows no device).
void sandboxMark(QPainter &p) {
  p.save();
  const QRectF area = p.window();
  p.translate(area.center());
  p.rotate(-std::atan2(area.height(), area.width()) * 180.0 / M_PI);
  QFont f(QStringLiteral("Arial"));
  f.setFamilies({QStringLiteral("Arial"), QStringLiteral("Liberation Sans")});
  f.setBold(true);
  f.setPixelSize(100);
  const QString text = QString::fromLatin1(kSandboxMark);
  // As long as the diagonal allows, less a margin.
  const double diagonal = std::hypot(area.width(), area.height()) * 0.85;
  const double width = QFontMetricsF(f).horizontalAdvance(text);
  if (width > 0) f.setPixelSize(std::max(1, int(100 * diagonal / width)));
  const QFontMetricsF fm(f);
  QPainterPath path;
  path.addText(-fm.horizontalAdvance(text) / 2, (fm.ascent() - fm.descent()) / 2, f, text);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(198, 40, 40, 200), std::max(1.0, f.pixelSize() / 40.0)));
  p.setBrush(QColor(198, 40, 40, 60));
  p.drawPath(path);
  p.restore();
}

class MmPage {
public:
  MmPage(QPainter &p, double dotsPerMm) : p_(p), k_(dotsPerMm) {}
  QRectF rect(double x, double y, double w, double h) const { return QRectF(x * k_, y * k_, w * k_, h * k_); }
  void text(double x, double y, double w, double h, const QString &t, bool bold = false) { draw(x, y, w, h, t, bold, false); }
  // A value of the return: printed letter by letter, without ligatures, so that references such
  // as the receipt id read (and copy from a PDF) exactly as issued.
  void value(double x, double y, double w, double h, const QString &t, bool bold = false) { draw(x, y, w, h, t, bold, true); }

private:
  // Arial where it is installed, else its metric twin Liberation Sans (fonts-liberation2).
  static QFont pageFont(bool bold, bool plain) {
    QFont f(QStringLiteral("Arial"), 10);
    f.setFamilies({QStringLiteral("Arial"), QStringLiteral("Liberation Sans")});
    f.setBold(bold);
    if (plain) f.setStyleStrategy(QFont::PreferNoShaping);
    return f;
  }

  // Values stay on one line; labels wrap inside their box. Either way the whole text is printed:
  // an item that would not fit its box at 10 points is printed smaller, that item alone.
  void draw(double x, double y, double w, double h, const QString &t, bool bold, bool plain) {
    const QRectF box = rect(x, y, w, h);
    const int flags = Qt::AlignLeft | Qt::AlignTop | (plain ? Qt::TextSingleLine : Qt::TextWordWrap);
    QFont f = pageFont(bold, plain);
    for (double size = 10; size >= 4; size -= 0.25) {
      f.setPointSizeF(size);
      const QRectF need = QFontMetricsF(f, p_.device()).boundingRect(box, flags, t);
      // A line may reach a little below its box, as it does at 10 points in the 5 mm boxes.
      if (need.width() <= box.width() + 0.5 && need.height() <= box.height() + k_) break;
    }
    p_.setFont(f);
    p_.drawText(box, flags | Qt::TextDontClip, t);
  }

  QPainter &p_;
  double k_;
};
} // namespace

// The business block of a copy, from the User Settings tab.
static ReturnCopy businessCopy(const TForm2 &w) {
  ReturnCopy c;
  c.Company = w.Settings_Name->text();
  c.VAT = w.Settings_VAT->text();
  c.Address1 = w.Settings_Address1->text();
  c.Address2 = w.Settings_Address2->text();
  c.Address3 = w.Settings_Address3->text();
  c.PostCode = w.Settings_PostCode->text();
  c.Sandbox = w.development;
  return c;
}

ReturnCopy viewedReturnCopy(const TForm2 &w) {
  ReturnCopy c = businessCopy(w);
  c.Period = submission::periodText(w.Retrieve_DTT->text());
  c.FromDT = w.Retrieve_DTF->text();
  c.ToDT = w.Retrieve_DTT->text();
  c.Pay = w.Retrieve_DTD->text();
  c.Rec_Date = w.Retrieve_DTR->text();
  // The reference is in the journal when this program filed the return.
  const auto receipt = JournalReceipt(const_cast<TForm2 &>(w), w.Settings_VAT->text(), w.PeriodKey3->text());
  const QString receiptId = receipt ? receipt->header(QStringLiteral("Receipt-Id")) : QString();
  c.Rec_ID = receiptId.isEmpty() ? QString::fromLatin1(kNotFiledHere) : receiptId;
  c.PeriodKey = w.PeriodKey3->text();
  if (receipt) c.ChargeRef = receipt->member("chargeRefNumber");
  for (int i = 0; i < 9; ++i) c.Box[i] = w.vBox[i]->text();
  return c;
}

ReturnCopy submittedReturnCopy(const TForm2 &w) {
  ReturnCopy c = businessCopy(w);
  const Filing *f = w.Declared_Filing ? &*w.Declared_Filing : nullptr;
  c.FromDT = f ? f->periodStart : w.Submit_DTF->text();
  c.ToDT = f ? f->periodEnd : w.Submit_DTT->text();
  c.Period = submission::periodText(c.ToDT);
  c.Pay = f ? f->periodDue : w.Submit_DTD->text();
  c.Rec_Date = w.Reciept_Date;
  c.Rec_ID = w.Reciept_ID;
  c.ChargeRef = w.Charge_Reference;
  c.PeriodKey = f ? f->periodKey : w.PeriodKey2->text();
  // The copy of a filing prints the figures declared and sent, whatever the boxes show now, in
  // the same form as the copy of a viewed return (GBP1,234.56).
  for (int i = 0; i < 9; ++i) {
    const QString text = w.Declared_Filing ? w.Declared_Filing->figures.canonical(i) : w.Box[i]->text();
    try {
      c.Box[i] = FormatAmount(text);
    } catch (const std::exception &) {
      c.Box[i] = text; // not a figure: printed as it stands rather than left out
    }
  }
  return c;
}

const char *const kNotFiledHere = "Not filed from this computer";
const char *const kSandboxMark = "SANDBOX - NOT A LIVE RETURN";

QString ReturnCopy::fileName() const {
  QString vrn = VAT, key = PeriodKey;
  static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9#_-]"));
  vrn.remove(unsafe);
  key.replace(QLatin1Char('#'), QLatin1Char('_')).remove(unsafe);
  QStringList parts{QStringLiteral("VAT-return")};
  if (!vrn.isEmpty()) parts << vrn;
  if (!key.isEmpty()) parts << key;
  if (Sandbox) parts << QStringLiteral("sandbox");
  return parts.join(QLatin1Char('-')) + QStringLiteral(".pdf");
}

QString suggestedCopyPath(const ReturnCopy &copy) {
  QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) folder = QDir::homePath();
  return QDir(folder).filePath(copy.fileName());
}

void setUpReturnPrinter(QPrinter &printer, const ReturnCopy &copy) {
  printer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(10, 10, 10, 10),
                                    QPageLayout::Millimeter));
  printer.setFullPage(false);
  printer.setDocName(copy.documentName());
}

void paintReturnCopy(QPrinter &printer, const ReturnCopy &c) {
  QPainter p;
  if (!p.begin(&printer)) throw std::runtime_error("The printer could not start the VAT return copy");
  // The painter's origin is the top-left corner inside the margins; positions are millimetres from there.
  MmPage page(p, printer.resolution() / 25.4);
  page.text(1, 3, 141, 16,
            "Printed copy of submitted VAT return for your records.\nTHIS IS FOR  YOUR RECORDS ONLY.\n"
            "DO NOT SEND THIS TO HM Revenue and Customs.",
            true);
  // Between the heading and the business block, on a line of its own; and across the whole page.
  if (c.Sandbox) {
    page.text(1, 21, 140, 6, QString::fromLatin1(kSandboxMark), true);
    sandboxMark(p);
  }
  page.value(0, 29, 80, 5, c.Company);
  page.text(90, 29, 40, 6, "Registration Number:", true);
  page.value(131, 29, 50, 5, c.VAT);
  page.text(90, 37, 40, 6, "Period:", true);
  page.value(131, 37, 41, 5, c.Period);
  page.text(90, 45, 40, 6, "For the Period:", true);
  page.value(131, 45, 21, 5, c.FromDT);
  page.text(171, 44, 8, 6, "To", true);
  page.value(131, 53, 21, 5, c.ToDT);
  page.text(90, 60, 40, 12, "Return Due Date If Paid\nElectronicaly:", true);
  page.value(131, 60, 21, 5, c.Pay);
  const QString address[4] = {c.Address1, c.Address2, c.Address3, c.PostCode};
  const int addressY[4] = {60, 67, 73, 79};
  for (int i = 0; i < 4; ++i) page.value(0, addressY[i], 80, 5, address[i]);
  for (int i = 0; i < 9; ++i) {
    const bool bold = i == 2 || i == 4;
    page.text(0, kLabelY[i], 150, 8, QString::fromUtf8(i == 6 ? kPrintedBox7 : kBoxLabels[i]), bold);
    page.value(151, kValueY[i], 30, 5, c.Box[i], bold);
  }
  page.text(0, 201, 40, 6, "DECLARATION: ", true);
  page.text(56, 200, 100, 12,
            "I confirm the data shown above is correct and wish to submit my electronic VAT declaration to HMRC", true);
  p.drawImage(page.rect(15, 209, 25, 5), tickIcon());
  page.text(0, 230, 71, 6, "RETURN SUCCESSFULLY SUBMITTED:", true);
  page.value(72, 230, 109, 5, c.Rec_Date);
  page.text(0, 242, 71, 6, "SUBMISSION RECEIPT REFERENCE:", true);
  page.value(72, 242, 109, 5, c.Rec_ID);
  if (!c.ChargeRef.isEmpty()) {
    page.text(0, 254, 71, 6, "CHARGE REFERENCE:", true);
    page.value(72, 254, 109, 5, c.ChargeRef);
  }
  p.end();
}

bool saveReturnCopyPdf(const ReturnCopy &copy, const QString &path) {
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(path);
  setUpReturnPrinter(printer, copy);
  paintReturnCopy(printer, copy);
  return QFileInfo::exists(path);
}

void printTextLines(QPrinter &printer, const QStringList &lines, const QFont &font) {
  QPainter p;
  if (!p.begin(&printer)) throw std::runtime_error("The printer could not start the terminal printout");
  p.setFont(QFont(font, p.device()));
  const QFontMetricsF fm(p.font(), p.device());
  const double lineHeight = fm.lineSpacing();
  const double pageHeight = p.viewport().height();
  double y = 0;
  for (const QString &line : lines) {
    if (y + lineHeight > pageHeight && y > 0) {
      printer.newPage();
      y = 0;
    }
    p.drawText(QPointF(0, y + fm.ascent()), line);
    y += lineHeight;
  }
  p.end();
}

namespace {
void previewReturnCopy(TForm2 &w, const ReturnCopy &copy) {
  QPrinter printer(QPrinter::HighResolution);
  setUpReturnPrinter(printer, copy);
  QPrintPreviewDialog preview(&printer, &w);
  preview.setObjectName("ReportPreview");
  preview.setWindowTitle(copy.documentName());
  QObject::connect(&preview, &QPrintPreviewDialog::paintRequested, &preview,
                   [copy](QPrinter *target) { paintReturnCopy(*target, copy); });
  // Besides printing, the copy can be kept as a PDF file under a name of the user's choosing.
  if (auto *bar = preview.findChild<QToolBar *>()) {
    bar->addSeparator();
    QAction *save = bar->addAction(QStringLiteral("Save as PDF"));
    save->setObjectName("SavePdf");
    QObject::connect(save, &QAction::triggered, &preview, [&w, copy] {
      QString path = w.prompter().saveFile("Save " + copy.documentName(), "PDF files (*.pdf)", "pdf",
                                           suggestedCopyPath(copy));
      if (path.isEmpty()) return;
      if (QFileInfo(path).suffix().isEmpty()) path += ".pdf";
      if (!saveReturnCopyPdf(copy, path)) w.prompter().message("Could not save " + path);
    });
  }
  w.prompter().exec(preview);
}
} // namespace

// ---------------------------------------------------------------- penalties and registration facts

void paintAccountCopy(QPrinter &printer, const AccountCopy &c) {
  QPainter p;
  if (!p.begin(&printer)) throw std::runtime_error("The printer could not start the penalties copy");
  MmPage page(p, printer.resolution() / 25.4);
  auto head = [&] {
    page.text(1, 3, 141, 16,
              "Printed copy of VAT penalties and registration facts for your records.\nTHIS IS FOR  YOUR RECORDS ONLY.\n"
              "DO NOT SEND THIS TO HM Revenue and Customs.",
              true);
    if (c.Sandbox) page.text(1, 21, 140, 6, QStringLiteral("SANDBOX - NOT LIVE DATA"), true);
    page.value(0, 29, 80, 5, c.Company);
    page.text(90, 29, 40, 6, "Registration Number:", true);
    page.value(131, 29, 50, 5, c.VAT);
  };
  head();
  page.text(90, 37, 40, 6, "Printed:", true);
  page.value(131, 37, 50, 5, c.Printed);
  for (int i = 0; i < 4; ++i) page.value(0, 37 + 7 * i, 80, 5, c.Address[size_t(i)]);
  page.text(90, 45, 40, 6, "Registered From:", true);
  page.value(131, 45, 50, 5, c.FactsVAT.isEmpty() ? QStringLiteral("not retrieved") : c.Registered);
  page.text(90, 53, 40, 6, "Flat Rate Scheme:", true);
  // the business type is long: it wraps in its box rather than shrinking on one line
  page.text(131, 53, 50, 12, c.FactsVAT.isEmpty() ? QStringLiteral("not retrieved") : c.FlatRate);
  if (!c.FactsVAT.isEmpty() && c.FactsVAT != c.VAT) {
    page.text(90, 66, 40, 6, "Facts of VAT Number:", true);
    page.value(131, 66, 50, 5, c.FactsVAT);
  }
  if (!c.Warning.isEmpty()) page.text(0, 73, 181, 12, c.Warning, true);
  page.text(0, 87, 71, 6, "LATE-SUBMISSION POINTS:", true);
  page.value(72, 87, 109, 5, c.Points);
  page.text(0, 95, 181, 10, c.Totals);
  const double cols[5] = {0, 53, 99, 130, 156}, widths[5] = {52, 45, 30, 25, 25};
  const char *const heads[5] = {"Penalty", "Period", "Status", "Amount", "Charge Reference"};
  double y = 109;
  auto header = [&] {
    for (int i = 0; i < 5; ++i) page.text(cols[i], y, widths[i], 6, heads[i], true);
    y += 8;
  };
  header();
  if (c.Rows.isEmpty()) page.text(0, y, 181, 6, QStringLiteral("No penalties in the last 24 months."));
  for (const QStringList &row : c.Rows) {
    if (y > 270) { // the rest continues on a page of its own, under the same heading
      printer.newPage();
      head();
      y = 40;
      header();
    }
    for (int i = 0; i < 5 && i < row.size(); ++i) page.value(cols[i], y, widths[i], 5, row[i]);
    y += 7;
  }
  p.end();
}

bool saveAccountCopyPdf(const AccountCopy &copy, const QString &path) {
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(path);
  printer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(10, 10, 10, 10),
                                    QPageLayout::Millimeter));
  printer.setDocName(copy.documentName());
  paintAccountCopy(printer, copy);
  return QFileInfo::exists(path);
}

void previewAccountCopy(TForm2 &w, const AccountCopy &copy) {
  QPrinter printer(QPrinter::HighResolution);
  printer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(10, 10, 10, 10),
                                    QPageLayout::Millimeter));
  printer.setFullPage(false);
  printer.setDocName(copy.documentName());
  QPrintPreviewDialog preview(&printer, &w);
  preview.setObjectName("ReportPreview");
  preview.setWindowTitle(copy.documentName());
  QObject::connect(&preview, &QPrintPreviewDialog::paintRequested, &preview,
                   [copy](QPrinter *target) { paintAccountCopy(*target, copy); });
  if (auto *bar = preview.findChild<QToolBar *>()) {
    bar->addSeparator();
    QAction *save = bar->addAction(QStringLiteral("Save as PDF"));
    save->setObjectName("SavePdf");
    QObject::connect(save, &QAction::triggered, &preview, [&w, copy] {
      QString path = w.prompter().saveFile("Save " + copy.documentName(), "PDF files (*.pdf)", "pdf");
      if (path.isEmpty()) return;
      if (QFileInfo(path).suffix().isEmpty()) path += ".pdf";
      if (!saveAccountCopyPdf(copy, path)) w.prompter().message("Could not save " + path);
    });
  }
  w.prompter().exec(preview);
}

void TForm2::Report_Return() { previewReturnCopy(*this, viewedReturnCopy(*this)); }

void TForm2::Report_Submission() { previewReturnCopy(*this, submittedReturnCopy(*this)); }

void TForm2::Print_sbClick() {
  diag("Button Press - $005", "05 - print button");
  const int tab = currentTab();
  if (tab == 2) {
    Report_Return();
  } else if (tab == AccountView::kTab) {
    if (AccountView *a = AccountView::of(*this)) a->print();
  } else if (tab == 4) {
    QPrinter printer;
    printer.setDocName(QStringLiteral("Terminal"));
    QPrintDialog dialog(&printer, this);
    dialog.setObjectName("PrintDialog1");
    if (prompter().exec(dialog) != QDialog::Accepted) return;
    QStringList lines;
    for (QTextBlock b = Memo1->document()->begin(); b.isValid(); b = b.next()) lines << b.text();
    printTextLines(printer, lines, Memo1->font());
  }
}
