// submit: one period's return for one VAT number, from a workbook or a figures file, through the
// declaration to HMRC's receipt, kept in the filing journal (and written beside the figures).
#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>
#include <iostream>
#include <optional>
#include <string>

#include "cli/Arguments.h"
#include "cli/Commands.h"
#include "cli/FiguresFile.h"
#include "cli/GnuCashFigures.h"
#include "cli/Sources.h"
#include "cli/Interruptions.h"
#include "cli/Output.h"
#include "cli/Results.h"
#include "cli/Sessions.h"
#include "spreadsheet/core/SpreadsheetLink.h"
#include "spreadsheet/core/WorkbookReturn.h"
#include "submission/core/ReturnCore.h"
#include "utils/Settings.h"
#include "utils/utils.h"

namespace cli {

namespace {

constexpr int kGoOn = -1; // a step of the filing that found nothing to stop it

// The workbook of a filing, in a LibreOffice of its own without windows: its own profile and pipe,
// so that a LibreOffice the user has open is never touched. Ended when this goes.
struct Workbook {
  QTemporaryDir profile;
  std::unique_ptr<SpreadsheetLink> link;
  sheet::Document doc;
  QString path;
  ~Workbook() {
    if (!link) return;
    try {
      if (!doc.isNull()) link->close(doc);
    } catch (const std::exception &) {
    }
    link->endStarted(false);
  }
  void open(const QString &file) {
    path = QFileInfo(file).absoluteFilePath();
    SpreadsheetOptions options;
    options.headless = true;
    options.profileDir = profile.filePath(QStringLiteral("profile"));
    options.pipeName = QStringLiteral("neld-cli-%1").arg(QCoreApplication::applicationPid());
    // Known to the signal thread before anything of it exists, so an interruption clears it all.
    Interruptions::instance().addProfile(profile.path(), options.profileDir);
    Interruptions::instance().addWorkbook(path);
    link = std::make_unique<SpreadsheetLink>(options);
    link->started = Interruptions::instance().offices();
    progress(QStringLiteral("Opening %1 in LibreOffice…").arg(path));
    link->obtainDesktop();
    doc = link->load(path);
  }
  sheet::Sheet sheet() const { return link->sheet(doc, sheet::kSheetName); }
};

void printFigures(const money::ReturnFigures &figures, QTextStream &to) {
  static const char *const labels[9] = {
      "Box 1 VAT due on sales and other outputs", "Box 2 VAT due on acquisitions from EC member states",
      "Box 3 Total VAT due", "Box 4 VAT reclaimed on purchases and other inputs", "Box 5 Net VAT to pay or reclaim",
      "Box 6 Total value of sales, excluding VAT", "Box 7 Total value of purchases, excluding VAT",
      "Box 8 Total value of supplies of goods to EC member states", "Box 9 Total value of acquisitions from EC member states"};
  QList<QStringList> rows;
  for (int i = 0; i < 9; ++i) rows << QStringList{QString::fromLatin1(labels[i]), figures.display(i)};
  table({"Box", "Amount"}, rows, to);
}

// From the moment the filing goes out until its outcome is reported, a signal waits (see
// Interruptions); a sign-in asked for again (an answer 401) is no filing.
struct FilingPhase {
  bool on = false;
  ~FilingPhase() {
    if (on) Interruptions::instance().endFiling();
  }
};

// One filing, step by step. Each step returns kGoOn, or the status the run ends with (having told
// why).
class Filing {
public:
  Filing(Settings &settings, const Options &o)
      : settings_(settings), o_(o), period_(o.positional.value(0)), vrn_(o.vrns.value(0)),
        doc_{{"command", "submit"}, {"mode", modeName(o)}, {"vrn", s(vrn_)}, {"periodKey", s(period_)},
             {"settled", Json::array()}} {}

  int run() {
    for (auto step : {&Filing::checkWorkbookOwner, &Filing::findObligation, &Filing::readFigures, &Filing::declare,
                      &Filing::checkUnchanged, &Filing::checkBookUnchanged})
      if (const int status = (this->*step)(); status != kGoOn) return status;
    const FilingResult filed = send();
    const int status = report(filed);
    if (o_.json) out() << QString::fromStdString(doc_.dump(indent(o_))) << '\n';
    return status;
  }

private:
  // Nothing is sent: a check here stopped the filing (error.reason "refused here", or the reason
  // given), or a call before it failed (its own error).
  int refuse(const QString &why, const QStringList &details = {}, int status = kRefused,
             const QString &reason = QStringLiteral("refused here"), const CallResult *call = nullptr) {
    noteOutcome(QStringLiteral("not filed: ") + why);
    if (o_.json) {
      doc_["ok"] = false;
      doc_["outcome"] = "not-sent";
      Json e = ownRefusalJson(reason, why, details);
      if (call) {
        e = errorJson(*call);
        e["message"] = s(why);
      }
      doc_["error"] = e;
      out() << QString::fromStdString(doc_.dump(indent(o_))) << '\n';
    } else {
      out() << "Not filed: " << why << '\n';
      for (const QString &d : details) out() << "  " << d << '\n';
    }
    return status;
  }

  // The workbook first: before anything goes to HMRC it must be this business's own.
  int checkWorkbookOwner() {
    if (o_.has(QStringLiteral("--map"))) {
      // Its VAT number cell is read before any period is looked for.
      QString problem;
      bool usageProblem = false;
      const std::optional<SourceChoice> chosen = chooseSource(o_, &problem, &usageProblem);
      if (!chosen) return refuse(problem);
      const sources::Reading owner = chosen->source->read(QDate(), QDate());
      if (const QString mismatch = WorkbookVrnMismatch(owner.source, vrn_); !mismatch.isEmpty()) return refuse(mismatch);
      return kGoOn;
    }
    if (o_.workbook.isEmpty() || books()) return kGoOn;
    const QFileInfo given(o_.workbook);
    if (given.isDir()) return refuse(QStringLiteral("%1 is a folder, not a workbook: give the workbook's file").arg(o_.workbook));
    if (!given.exists()) return refuse(QStringLiteral("the workbook %1 does not exist").arg(o_.workbook));
    QString workbookVrn;
    try {
      workbook_.open(o_.workbook);
      sheet::Sheet sh = workbook_.sheet();
      workbookVrn = sh.text(sheet::kVatRow, sheet::kSettingsCol).trimmed();
      businessName_ = sh.text(sheet::kVatRow + 1, sheet::kSettingsCol).trimmed();
    } catch (const SpreadsheetError &e) {
      return refuse(QStringLiteral("the workbook %1 cannot be read: %2").arg(o_.workbook, e.text()));
    }
    const QString cell = sheet::CellName(sheet::kVatRow, sheet::kSettingsCol);
    if (workbookVrn.isEmpty())
      return refuse(QStringLiteral("the workbook %1 does not say whose it is: fill cell %2 of the sheet %3 with its VAT "
                                   "number (%4 to file it under --vrn %4)")
                        .arg(workbook_.path, cell, sheet::kSheetName, vrn_));
    if (!SameVrn(workbookVrn, vrn_))
      return refuse(QStringLiteral("the workbook %1 is for VAT number %2 (cell %3 of the sheet %4), not for %5")
                        .arg(workbook_.path, workbookVrn, cell, sheet::kSheetName, vrn_));
    return kGoOn;
  }

  // The obligation: its dates, and whether it may be filed at all. An earlier filing whose
  // outcome was unknown is settled before anything else is decided.
  int findObligation() {
    session_ = makeSession(settings_, o_, vrn_);
    progress(QStringLiteral("Retrieving obligations for %1…").arg(vrn_));
    obligations_ = session_->signedIn<ObligationsResult>(VatScope::Read, [&] { return session_->obligations(o_.from, o_.to); });
    if (!obligations_.ok())
      return refuse(QStringLiteral("the obligations could not be retrieved: ") + describe(obligations_), {}, statusOf(obligations_),
                    {}, &obligations_);
    doc_["settled"] = settle(*session_, obligations_.obligations);
    const Obligation *obligation = nullptr;
    for (const Obligation &ob : obligations_.obligations)
      if (ob.periodKey == period_) obligation = &ob;
    if (!obligation)
      return refuse(QStringLiteral("HMRC shows no obligation with period key %1 between %2 and %3 (use --from and --to for another range)")
                        .arg(printable(period_), o_.from.toString(Qt::ISODate), o_.to.toString(Qt::ISODate)));
    switch (submission::judgeObligation(obligation->status, obligation->end, QDate::currentDate())) {
    case submission::ObligationVerdict::Open:
      break;
    case submission::ObligationVerdict::NotRequired:
      return refuse(obligation->open() ? QStringLiteral("the period %1 has not ended yet (it ends %2)").arg(period_, obligation->end)
                                       : QStringLiteral("the return for %1 has already been filed").arg(period_));
    case submission::ObligationVerdict::Unreadable:
      return refuse(QStringLiteral("HMRC's end date of the period cannot be read: ") + obligation->end);
    }
    request_.sandbox = o_.sandbox;
    request_.vrn = vrn_;
    request_.businessName = businessName_;
    request_.periodKey = period_;
    request_.periodStart = IsoDateToDisplay(obligation->start);
    request_.periodEnd = IsoDateToDisplay(obligation->end);
    request_.periodDue = IsoDateToDisplay(obligation->due);
    periodStart_ = QDate::fromString(obligation->start, Qt::ISODate);
    periodEnd_ = QDate::fromString(obligation->end, Qt::ISODate);
    return kGoOn;
  }

  // The figures, bound to this business and period with their source.
  int readFigures() {
    QStringList problems;
    std::optional<money::ReturnFigures> figures;
    if (o_.has(QStringLiteral("--gnucash"))) {
      const QDate start = QDate::fromString(request_.periodStart, QStringLiteral("dd-MM-yyyy"));
      const QDate end = QDate::fromString(request_.periodEnd, QStringLiteral("dd-MM-yyyy"));
      book_ = ReadGnuCash(o_.value(QStringLiteral("--gnucash")), o_.value(QStringLiteral("--accounts")), start, end, vrn_);
      if (!book_->refusal.isEmpty()) return refuse(book_->refusal, book_->reading.problems);
      figures = book_->reading.figures;
      request_.source = book_->reading.source;
      if (request_.businessName.isEmpty()) request_.businessName = request_.source.workbookName;
      for (const QString &w : book_->figures->warnings) progress(w);
    } else if (books()) {
      // A CSV or a workbook by its map: read from the file, no LibreOffice.
      QString problem;
      bool usageProblem = false;
      books_ = chooseSource(o_, &problem, &usageProblem);
      if (!books_) return refuse(problem);
      reading_ = readChosen(*books_, period_, periodStart_, periodEnd_);
      if (!reading_.ok()) return refuse(QStringLiteral("no figures were read from %1").arg(books_->file), reading_.problems);
      if (const QString mismatch = WorkbookVrnMismatch(reading_.source, vrn_); !mismatch.isEmpty()) return refuse(mismatch);
      figures = reading_.figures;
      request_.source = reading_.source;
    } else if (!o_.figures.isEmpty()) {
      figures = figuresFromFile(o_.figures, period_, problems);
      if (!figures) return refuse(QStringLiteral("the figures in %1 cannot be filed").arg(o_.figures), problems);
      request_.source.kind = FiguresSource::Kind::FiguresFile;
      request_.source.file = QFileInfo(o_.figures).absoluteFilePath();
      request_.source.readAt = QDateTime::currentDateTimeUtc();
    } else {
      try {
        sheet::Sheet sh = workbook_.sheet();
        const sheet::CellReader read = [&sh](int r, int c) { return sh.text(r, c); };
        const QString start = request_.periodStart, end = request_.periodEnd;
        const sheet::PeriodBlock block = sheet::FindPeriodBlock(read, start, end);
        if (const QString problem = sheet::BlockProblem(block, start, end); !problem.isEmpty())
          return refuse(QStringLiteral("no figures were read from %1").arg(workbook_.path), {problem});
        figures = sheet::ReadBlockFigures(block, &problems);
        if (!figures) return refuse(QStringLiteral("these cells of %1 cannot be read as amounts").arg(workbook_.path), problems);
        request_.source = sheet::SourceOf(block, workbook_.path, read);
      } catch (const SpreadsheetError &e) {
        return refuse(QStringLiteral("the workbook %1 cannot be read: %2").arg(o_.workbook, e.text()));
      }
    }
    request_.figures = *figures;
    const QStringList broken = money::brokenRules(*figures);
    if (!broken.isEmpty()) return refuse(QStringLiteral("HMRC would refuse this return"), broken);
    return kGoOn;
  }

  // The declaration that fits who files (the business's own, or the agent's for a client), after
  // whose return it is and its figures.
  int declare() {
    request_.agent = o_.agent;
    const QString declaration = submission::DeclarationText(o_.agent).trimmed();
    {
      // With JSON on standard output, what is declared goes to standard error (the terminal), so
      // that it is in front of the user before the prompt and standard output stays one document.
      QTextStream &to = o_.json ? err() : out();
      for (const QString &line : request_.whose()) to << line << '\n';
      to << '\n';
      printFigures(request_.figures, to);
      if (book_) {
        to << "\nHow each box was made:\n";
        for (const QString &line : book_->figures->breakdownLines()) to << "  " << line << '\n';
      }
      to << '\n' << declaration << "\n\n";
      to.flush();
    }
    QString declared;
    if (o_.declare) {
      progress(QStringLiteral("Declared with --declare: ") + QString(declaration).replace(QLatin1Char('\n'), QLatin1Char(' ')));
      declared = QStringLiteral("--declare on the command line: ") + declaration;
    } else {
      err() << "Type I confirm to file this return: ";
      err().flush();
      std::string typed;
      if (!std::getline(std::cin, typed) || QString::fromStdString(typed).trimmed() != QLatin1String("I confirm"))
        return refuse(QStringLiteral("the declaration was not confirmed"), {}, kRefused, QStringLiteral("not confirmed"));
      declared = QStringLiteral("\"I confirm\" typed on the command line: ") + declaration;
    }
    request_.declarationText = declaration;
    request_.declaration = declared;
    return kGoOn;
  }

  // A GnuCash book saved while the declaration waited is not filed on what was read before.
  int checkBookUnchanged() {
    if (!book_) return kGoOn;
    if (const QString changed = request_.source.stamp.changedSince(request_.source.file); !changed.isEmpty())
      return refuse(changed + QStringLiteral(": read its figures again"));
    return kGoOn;
  }

  // A CSV or mapped workbook is read again just before sending: what is filed is what it says now.
  int checkUnchanged() {
    if (!books_) return kGoOn;
    const QString changed = sources::ChangedSince(reading_, *books_->source, periodStart_, periodEnd_);
    if (changed.isEmpty()) return kGoOn;
    return refuse(QStringLiteral("%1; read its figures again").arg(changed));
  }

  bool books() const { return o_.has(QStringLiteral("--csv")) || o_.has(QStringLiteral("--map")); }

  // The filing, with its own sign-in.
  FilingResult send() {
    progress(QStringLiteral("Submitting the return…"));
    FilingPhase phase;
    return session_->signedIn<FilingResult>(VatScope::Write, [&] {
      if (!phase.on && !(phase.on = Interruptions::instance().beginFiling())) {
        FilingResult notSent;
        notSent.statusText = QStringLiteral("Not sent");
        return notSent;
      }
      FilingResult r = session_->fileReturn(request_);
      if (r.status == 401) {
        Interruptions::instance().endFiling();
        phase.on = false;
      }
      return r;
    });
  }

  int report(const FilingResult &filed) {
    journal_ = session_->journal().path();
    doc_["journal"] = {{"file", s(journal_)}};
    // The answer arrived but is not in the journal: it goes on standard error whole, so that it
    // is in front of the user (and in any log of the run) whatever else happens.
    if (filed.outcomeUnsaved()) {
      doc_["journal"]["error"] = s(filed.journalError);
      doc_["answer"] = s(filed.answerText());
      progress(QStringLiteral("HMRC's answer could not be saved in the filing journal %1 (%2). Keep this copy of it:")
                   .arg(journal_, filed.journalError));
      err() << "----- HMRC's answer -----\n" << filed.answerText() << "\n----- end of HMRC's answer -----" << Qt::endl;
    }
    switch (filed.outcome) {
    case FilingResult::Outcome::Accepted:
      return reportAccepted(filed);
    case FilingResult::Outcome::Unknown:
      return reportUnknown(filed);
    case FilingResult::Outcome::Refused:
    case FilingResult::Outcome::NotSent:
      break;
    }
    return reportRefused(filed);
  }

  int reportAccepted(const FilingResult &filed) {
    const submission::Receipt &r = filed.receipt;
    doc_["ok"] = true;
    doc_["outcome"] = "accepted";
    doc_["receipt"] = {{"processingDate", s(r.processingDate)}, {"formBundleNumber", s(r.formBundleNumber)},
                       {"paymentIndicator", orNull(r.paymentIndicator)}, {"chargeRefNumber", orNull(filed.chargeReference)},
                       {"correlationId", orNull(r.correlationId)}, {"receiptId", orNull(r.receiptId)},
                       {"receiptTimestamp", orNull(r.receiptDate)}};
    Json missing = Json::array();
    for (const QString &m : r.missing) missing.push_back(s(m));
    doc_["receipt"]["missing"] = missing;
    if (!r.missing.isEmpty())
      progress(QStringLiteral("The return was accepted, but the authority's reply lacked: ") + r.missing.join(QStringLiteral(", ")));
    if (!o_.json) {
      out() << "Filed. HMRC's receipt:\n";
      table({"Item", "Value"}, {{"Processing date", r.processingDate}, {"Form bundle number", r.formBundleNumber},
                                {"Payment indicator", r.paymentIndicator}, {"Charge reference", filed.chargeReference},
                                {"Correlation ID", r.correlationId}, {"Receipt ID", r.receiptId}});
      if (!r.missing.isEmpty())
        out() << "The return was accepted, but the authority's reply lacked: " << r.missing.join(QStringLiteral(", ")) << '\n';
      if (filed.outcomeUnsaved())
        out() << "The receipt could NOT be saved in the filing journal " << journal_ << " (" << filed.journalError
              << "). HMRC's whole answer is printed on standard error: keep a copy of it.\n";
      else
        out() << "The receipt is kept in the filing journal " << journal_ << '\n';
    }
    noteOutcome(QStringLiteral("filed: form bundle number %1, processing date %2%3")
                    .arg(r.formBundleNumber, r.processingDate,
                         filed.outcomeUnsaved() ? QStringLiteral("; the receipt is NOT in the filing journal") : QString()));
    writeReceiptToWorkbook(filed);
    if (books_ && !filed.outcomeUnsaved())
      progress(QStringLiteral("Nothing is written into %1: the receipt is kept in the filing journal %2").arg(books_->file, journal_));
    return filed.outcomeUnsaved() ? kReceiptNotSaved : kOk;
  }

  // The receipt beside the figures it files, where they came from a workbook.
  void writeReceiptToWorkbook(const FilingResult &filed) {
    if (workbook_.doc.isNull()) return;
    const submission::Receipt &r = filed.receipt;
    try {
      sheet::Sheet sh = workbook_.sheet();
      const QString moved = sheet::ReceiptTargetProblem(request_.source, [&sh](int row, int c) { return sh.text(row, c); });
      if (!moved.isEmpty()) throw SpreadsheetError(SpreadsheetError::Kind::NoDocument, moved);
      sheet::WriteReceipt(sh, sheet::PeriodMatch{true, request_.source.row, request_.source.col},
                          {r.processingDate.isEmpty() ? QString() : IsoTimestampToDisplayDate(r.processingDate),
                           r.paymentIndicator, r.formBundleNumber, r.correlationId});
      workbook_.link->store(workbook_.doc);
      doc_["workbook"] = s(workbook_.path);
      if (!o_.json) out() << "The receipt was written to " << workbook_.path << '\n';
    } catch (const SpreadsheetError &e) {
      doc_["workbookError"] = s(e.text());
      progress(filed.outcomeUnsaved()
                   ? QStringLiteral("The receipt could not be written to %1 either (%2)").arg(workbook_.path, e.text())
                   : QStringLiteral("The receipt could not be written to %1 (%2); it is kept in the filing journal %3")
                         .arg(workbook_.path, e.text(), journal_));
    }
  }

  int reportUnknown(const FilingResult &filed) {
    doc_["ok"] = false;
    doc_["outcome"] = "unknown";
    Json e = errorJson(filed);
    e["message"] = s(QStringLiteral("outcome unknown: ") + filed.unknownReason);
    doc_["error"] = e;
    noteOutcome(QStringLiteral("outcome unknown: ") + filed.unknownReason);
    if (!o_.json)
      out() << "Outcome unknown: " << filed.unknownReason << ". The return may have been filed.\n"
            << "Retrieve the obligations before filing again: if the period shows as fulfilled, HMRC received it,\n"
            << "and the return HMRC holds is kept in the filing journal as its proof.\n"
            << (filed.outcomeUnsaved() ? "The attempt is in the filing journal " : "The attempt and the answer are in the filing journal ")
            << journal_ << '\n';
    return kNoConnection;
  }

  int reportRefused(const FilingResult &filed) {
    doc_["ok"] = false;
    doc_["outcome"] = filed.outcome == FilingResult::Outcome::Refused ? "refused" : "not-sent";
    const bool journalBlocked = !filed.journalError.isEmpty() && filed.attemptId.isEmpty();
    Json e = errorJson(filed);
    if (journalBlocked) {
      e["reason"] = "journal";
      e["message"] = s(QStringLiteral("not sent: the filing journal cannot be written: ") + filed.journalError);
      doc_["journal"]["error"] = s(filed.journalError);
    }
    doc_["error"] = e;
    noteOutcome(QStringLiteral("not filed: ") + (journalBlocked ? QStringLiteral("the filing journal cannot be written") : describe(filed)));
    if (!o_.json) {
      out() << "Not filed: "
            << (journalBlocked ? QStringLiteral("the filing journal cannot be written: ") + filed.journalError : describe(filed))
            << '\n';
      const Json details = authorityDetails(filed.body);
      if (!details.empty()) {
        for (const Json &d : details)
          out() << "  " << printable(QString::fromStdString(d["code"].get<std::string>()))
                << (d["path"].is_string() ? QStringLiteral(" at ") + printable(QString::fromStdString(d["path"].get<std::string>())) : QString())
                << (d["message"].is_string() ? QStringLiteral(": ") + printable(QString::fromStdString(d["message"].get<std::string>())) : QString())
                << '\n';
      } else {
        for (const QString &m : filed.errors.messages) out() << "  " << printable(m) << '\n';
      }
    }
    // HMRC's rate limit turned the filing away before any work: nothing was filed, and, as for
    // every call HMRC could not serve now, the status is 3 (file again later).
    return filed.status == 429 ? kNoConnection : kRefused;
  }

  Settings &settings_;
  const Options &o_;
  const QString period_, vrn_;
  Json doc_;
  Workbook workbook_;
  QString businessName_, journal_;
  std::unique_ptr<VatSession> session_;
  ObligationsResult obligations_;
  FilingRequest request_;
  std::optional<GnuCashFigures> book_; // the figures' GnuCash book, when they come from one
  std::optional<SourceChoice> books_;
  sources::Reading reading_;
  QDate periodStart_, periodEnd_;
};

} // namespace

int RunSubmit(Settings &settings, const Options &o) {
  if (o.positional.size() != 1) return usage(QStringLiteral("submit needs one period key"));
  if (o.vrns.size() != 1) return usage(QStringLiteral("submit files for one VAT number: give exactly one --vrn"));
  const bool book = o.has(QStringLiteral("--gnucash"));
  if (int(!o.workbook.isEmpty()) + int(!o.figures.isEmpty()) + int(o.has(QStringLiteral("--csv"))) + int(book) != 1)
    return usage(QStringLiteral("submit needs the figures from one source: --workbook FILE or --figures FILE.json, "
                                "--workbook FILE --map MAP.json, --csv FILE, or --gnucash BOOK --accounts MAP.json"));
  if (o.has(QStringLiteral("--map")) && o.workbook.isEmpty()) return usage(QStringLiteral("--map goes with --workbook"));
  if (book != o.has(QStringLiteral("--accounts"))) return usage(QStringLiteral("--gnucash BOOK and --accounts MAP.json go together"));
  Filing filing(settings, o);
  return filing.run();
}

} // namespace cli
