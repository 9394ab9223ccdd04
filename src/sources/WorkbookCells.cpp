#include "sources/WorkbookCells.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <orcus/orcus_ods.hpp>
#include <orcus/orcus_xlsx.hpp>
#include <orcus/spreadsheet/import_interface.hpp>
#include <vector>

namespace ss = orcus::spreadsheet;
namespace iface = orcus::spreadsheet::iface;

namespace sources {

namespace {
qint64 key(int row, int col) { return (qint64(row) << 20) | qint64(col); }
QString qs(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// "Sheet1!$B$2", "'VAT data'!B2" (xlsx) or "$Sheet1.$B$2", "$'VAT data'.$B$2" (ods): one cell.
std::optional<CellRef> parseReference(QString text) {
  text = text.trimmed();
  if (text.startsWith(QLatin1Char('[')) && text.endsWith(QLatin1Char(']'))) text = text.mid(1, text.size() - 2);
  if (text.startsWith(QLatin1Char('='))) text = text.mid(1);
  if (text.startsWith(QLatin1Char('$'))) text = text.mid(1);
  QString sheet;
  int at = 0;
  if (text.startsWith(QLatin1Char('\''))) {
    int i = 1;
    for (; i < text.size(); ++i) {
      if (text[i] != QLatin1Char('\'')) continue;
      if (i + 1 < text.size() && text[i + 1] == QLatin1Char('\'')) {
        sheet += QLatin1Char('\'');
        ++i;
        continue;
      }
      break;
    }
    if (i >= text.size()) return std::nullopt;
    sheet += QString();
    sheet = text.mid(1, i - 1).replace(QStringLiteral("''"), QStringLiteral("'"));
    at = i + 1;
  } else {
    at = int(text.indexOf(QRegularExpression(QStringLiteral("[!.]"))));
    if (at < 0) return std::nullopt;
    sheet = text.left(at);
  }
  if (at >= text.size() || (text[at] != QLatin1Char('!') && text[at] != QLatin1Char('.'))) return std::nullopt;
  const QString cellPart = text.mid(at + 1);
  if (cellPart.contains(QLatin1Char(':'))) {
    // A range of one cell ("$VAT.$C$7:.$C$7") names that cell; a wider range names no figure.
    const QStringList ends = cellPart.split(QLatin1Char(':'));
    QString second = ends.value(1);
    if (second.startsWith(QLatin1Char('.'))) second = second.mid(1);
    if (second.contains(QLatin1Char('.')) || second.contains(QLatin1Char('!'))) second = second.section(QRegularExpression(QStringLiteral("[!.]")), -1);
    QString a = ends.value(0), b = second;
    a.remove(QLatin1Char('$'));
    b.remove(QLatin1Char('$'));
    if (a.compare(b, Qt::CaseInsensitive) != 0) return std::nullopt;
  }
  CellRef ref;
  ref.sheet = sheet;
  QString first = cellPart.section(QLatin1Char(':'), 0, 0);
  int row = 0, col = 0;
  int i = 0;
  first.remove(QLatin1Char('$'));
  while (i < first.size() && first[i].isLetter() && first[i].unicode() < 128) {
    col = col * 26 + (first[i].toUpper().unicode() - 'A' + 1);
    ++i;
  }
  bool ok = false;
  row = first.mid(i).toInt(&ok);
  if (i == 0 || !ok || row <= 0 || col <= 0) return std::nullopt;
  ref.row = row;
  ref.col = col;
  return ref;
}
} // namespace

// The factory orcus fills while it reads: it keeps each cell's value and the names, nothing else.
struct CellsFactory;

class SharedStrings final : public iface::import_shared_strings {
public:
  std::vector<QString> strings;
  QString segments;
  size_t append(std::string_view s) override {
    strings.push_back(qs(s));
    return strings.size() - 1;
  }
  size_t add(std::string_view s) override { return append(s); }
  void set_segment_font(size_t) override {}
  void set_segment_bold(bool) override {}
  void set_segment_italic(bool) override {}
  void set_segment_font_name(std::string_view) override {}
  void set_segment_font_size(double) override {}
  void set_segment_font_color(ss::color_elem_t, ss::color_elem_t, ss::color_elem_t, ss::color_elem_t) override {}
  void append_segment(std::string_view s) override { segments += qs(s); }
  size_t commit_segments() override {
    strings.push_back(segments);
    segments.clear();
    return strings.size() - 1;
  }
};

class Names final : public iface::import_named_expression {
public:
  explicit Names(WorkbookCells &cells) : cells_(cells) {}
  void set_base_position(const ss::src_address_t &) override {}
  void set_named_expression(std::string_view name, std::string_view expression) override { take(name, expression); }
  void set_named_range(std::string_view name, std::string_view range) override { take(name, range); }
  void commit() override {
    if (!pendingName_.isEmpty() && pending_) names().insert(pendingName_, *pending_);
    pendingName_.clear();
    pending_.reset();
  }

private:
  QHash<QString, CellRef> &names();
  void take(std::string_view name, std::string_view expression) {
    pendingName_ = qs(name);
    pending_ = parseReference(qs(expression));
  }
  WorkbookCells &cells_;
  QString pendingName_;
  std::optional<CellRef> pending_;
};

class Settings final : public iface::import_global_settings {
public:
  explicit Settings(QDate &origin) : origin_(origin) {}
  void set_origin_date(int year, int month, int day) override { origin_ = QDate(year, month, day); }
  void set_default_formula_grammar(ss::formula_grammar_t g) override { grammar_ = g; }
  ss::formula_grammar_t get_default_formula_grammar() const override { return grammar_; }
  void set_character_set(orcus::character_set_t) override {}

private:
  QDate &origin_;
  ss::formula_grammar_t grammar_ = ss::formula_grammar_t::unknown;
};

// Styles are of no use here, but the .ods reader needs someone to hand them to.
class NoStyles final : public iface::import_styles {
public:
  void set_font_count(size_t) override { }
  void set_font_bold(bool) override { }
  void set_font_italic(bool) override { }
  void set_font_name(std::string_view) override { }
  void set_font_size(double) override { }
  void set_font_underline(ss::underline_t) override { }
  void set_font_underline_width(ss::underline_width_t) override { }
  void set_font_underline_mode(ss::underline_mode_t) override { }
  void set_font_underline_type(ss::underline_type_t) override { }
  void set_font_underline_color(ss::color_elem_t, ss::color_elem_t, ss::color_elem_t, ss::color_elem_t) override { }
  void set_font_color(ss::color_elem_t, ss::color_elem_t, ss::color_elem_t, ss::color_elem_t) override { }
  void set_strikethrough_style(ss::strikethrough_style_t) override { }
  void set_strikethrough_type(ss::strikethrough_type_t) override { }
  void set_strikethrough_width(ss::strikethrough_width_t) override { }
  void set_strikethrough_text(ss::strikethrough_text_t) override { }
  size_t commit_font() override { return 0; }
  void set_fill_count(size_t) override { }
  void set_fill_pattern_type(ss::fill_pattern_t) override { }
  void set_fill_fg_color(ss::color_elem_t, ss::color_elem_t, ss::color_elem_t, ss::color_elem_t) override { }
  void set_fill_bg_color(ss::color_elem_t, ss::color_elem_t, ss::color_elem_t, ss::color_elem_t) override { }
  size_t commit_fill() override { return 0; }
  void set_border_count(size_t) override { }
  void set_border_style(ss::border_direction_t, ss::border_style_t) override { }
  void set_border_color(ss::border_direction_t, ss::color_elem_t, ss::color_elem_t, ss::color_elem_t, ss::color_elem_t) override { }
  void set_border_width(ss::border_direction_t, double, orcus::length_unit_t) override { }
  size_t commit_border() override { return 0; }
  void set_cell_hidden(bool) override { }
  void set_cell_locked(bool) override { }
  void set_cell_print_content(bool) override { }
  void set_cell_formula_hidden(bool) override { }
  size_t commit_cell_protection() override { return 0; }
  void set_number_format_count(size_t) override { }
  void set_number_format_identifier(size_t) override { }
  void set_number_format_code(std::string_view) override { }
  size_t commit_number_format() override { return 0; }
  void set_cell_xf_count(size_t) override { }
  void set_cell_style_xf_count(size_t) override { }
  void set_dxf_count(size_t) override { }
  void set_xf_font(size_t) override { }
  void set_xf_fill(size_t) override { }
  void set_xf_border(size_t) override { }
  void set_xf_protection(size_t) override { }
  void set_xf_number_format(size_t) override { }
  void set_xf_style_xf(size_t) override { }
  void set_xf_apply_alignment(bool) override { }
  void set_xf_horizontal_alignment(ss::hor_alignment_t) override { }
  void set_xf_vertical_alignment(ss::ver_alignment_t) override { }
  size_t commit_cell_xf() override { return 0; }
  size_t commit_cell_style_xf() override { return 0; }
  size_t commit_dxf() override { return 0; }
  void set_cell_style_count(size_t) override { }
  void set_cell_style_name(std::string_view) override { }
  void set_cell_style_xf(size_t) override { }
  void set_cell_style_builtin(size_t) override { }
  void set_cell_style_parent_name(std::string_view) override { }
  size_t commit_cell_style() override { return 0; }
};

class SheetCells;

// Addresses as the file writes them, for the filters' own use (a table's range, a cell of a
// sheet): "B2", "Sheet1!B2", "$'VAT data'.$B$2", and ranges of them.
class Resolver final : public iface::import_reference_resolver {
public:
  explicit Resolver(const QStringList &sheets) : sheets_(sheets) {}
  ss::src_address_t resolve_address(std::string_view address) override {
    QString text = qs(address).trimmed();
    text.remove(QLatin1Char('$'));
    ss::src_address_t out{0, 0, 0};
    const int sep = int(std::max(text.lastIndexOf(QLatin1Char('!')), text.lastIndexOf(QLatin1Char('.'))));
    if (sep >= 0) {
      QString sheet = text.left(sep);
      if (sheet.startsWith(QLatin1Char('\'')) && sheet.endsWith(QLatin1Char('\''))) sheet = sheet.mid(1, sheet.size() - 2);
      out.sheet = std::max<ss::sheet_t>(0, ss::sheet_t(sheets_.indexOf(sheet.replace(QStringLiteral("''"), QStringLiteral("'")))));
      text = text.mid(sep + 1);
    }
    int i = 0, col = 0;
    while (i < text.size() && text[i].isLetter() && text[i].unicode() < 128) col = col * 26 + (text[i++].toUpper().unicode() - 'A' + 1);
    bool ok = false;
    const int row = text.mid(i).toInt(&ok);
    if (!ok || row <= 0 || col <= 0) throw std::invalid_argument("not a cell address");
    out.row = row - 1;
    out.column = col - 1;
    return out;
  }
  ss::src_range_t resolve_range(std::string_view range) override {
    const QString text = qs(range);
    const int colon = int(text.indexOf(QLatin1Char(':')));
    if (colon < 0) {
      const ss::src_address_t a = resolve_address(range);
      return {a, a};
    }
    const QByteArray first = text.left(colon).toUtf8(), second = text.mid(colon + 1).toUtf8();
    ss::src_range_t r{resolve_address(first.toStdString()), resolve_address(second.toStdString())};
    return r;
  }

private:
  const QStringList &sheets_;
};

class Formula final : public iface::import_formula {
public:
  explicit Formula(SheetCells &sheet) : sheet_(sheet) {}
  void set_position(ss::row_t row, ss::col_t col) override {
    row_ = row;
    col_ = col;
    result_ = Cell();
    result_.formula = true;
  }
  void set_formula(ss::formula_grammar_t, std::string_view) override {}
  void set_shared_formula_index(size_t) override {}
  void set_result_string(std::string_view value) override {
    result_.type = Cell::Type::Text;
    result_.text = qs(value);
  }
  void set_result_value(double value) override {
    result_.type = Cell::Type::Number;
    result_.number = value;
  }
  void set_result_bool(bool value) override {
    result_.type = Cell::Type::Bool;
    result_.number = value ? 1 : 0;
  }
  void set_result_empty() override { result_.type = Cell::Type::Empty; }
  void commit() override;

private:
  SheetCells &sheet_;
  ss::row_t row_ = 0;
  ss::col_t col_ = 0;
  Cell result_;
};

class SheetCells final : public iface::import_sheet {
public:
  SheetCells(QHash<qint64, Cell> &cells, const SharedStrings &strings, Names &names)
      : cells_(cells), strings_(strings), names_(names), formula_(*this) {}
  iface::import_named_expression *get_named_expression() override { return &names_; }
  iface::import_formula *get_formula() override { return &formula_; }
  void set_auto(ss::row_t row, ss::col_t col, std::string_view s) override { text(row, col, qs(s)); }
  void set_string(ss::row_t row, ss::col_t col, ss::string_id_t id) override {
    text(row, col, id < strings_.strings.size() ? strings_.strings[id] : QString());
  }
  void set_value(ss::row_t row, ss::col_t col, double value) override {
    Cell c;
    c.type = Cell::Type::Number;
    c.number = value;
    put(row, col, c);
  }
  void set_bool(ss::row_t row, ss::col_t col, bool value) override {
    Cell c;
    c.type = Cell::Type::Bool;
    c.number = value ? 1 : 0;
    put(row, col, c);
  }
  void set_date_time(ss::row_t row, ss::col_t col, int year, int month, int day, int, int, double) override {
    Cell c;
    c.type = Cell::Type::Date;
    c.date = QDate(year, month, day);
    put(row, col, c);
  }
  void set_format(ss::row_t, ss::col_t, size_t) override {}
  void set_format(ss::row_t, ss::col_t, ss::row_t, ss::col_t, size_t) override {}
  void fill_down_cells(ss::row_t row, ss::col_t col, ss::row_t size) override {
    const Cell c = cells_.value(key(row + 1, col + 1));
    for (ss::row_t r = 1; r <= size; ++r) put(row + r, col, c);
  }
  ss::range_size_t get_sheet_size() const override { return {1048576, 16384}; }
  void put(ss::row_t row, ss::col_t col, const Cell &c) { cells_.insert(key(row + 1, col + 1), c); }

private:
  void text(ss::row_t row, ss::col_t col, const QString &t) {
    Cell c;
    c.type = Cell::Type::Text;
    c.text = t;
    put(row, col, c);
  }
  QHash<qint64, Cell> &cells_;
  const SharedStrings &strings_;
  Names &names_;
  Formula formula_;
};

void Formula::commit() { sheet_.put(row_, col_, result_); }

struct CellsFactory final : public iface::import_factory {
  explicit CellsFactory(WorkbookCells &w) : wb(w), names(w), settings(w.origin_), resolver(w.sheetNames_) {}
  iface::import_reference_resolver *get_reference_resolver(ss::formula_ref_context_t) override { return &resolver; }
  iface::import_global_settings *get_global_settings() override { return &settings; }
  iface::import_shared_strings *get_shared_strings() override { return &strings; }
  iface::import_styles *get_styles() override { return &styles; }
  iface::import_named_expression *get_named_expression() override { return &names; }
  iface::import_sheet *append_sheet(ss::sheet_t index, std::string_view name) override {
    wb.sheetNames_ << qs(name);
    sheets.push_back(std::make_unique<SheetCells>(wb.cells_[int(index)], strings, names));
    return sheets.back().get();
  }
  iface::import_sheet *get_sheet(std::string_view name) override {
    const int i = int(wb.sheetNames_.indexOf(qs(name)));
    return i < 0 || i >= int(sheets.size()) ? nullptr : sheets[size_t(i)].get();
  }
  iface::import_sheet *get_sheet(ss::sheet_t index) override {
    return index < 0 || index >= ss::sheet_t(sheets.size()) ? nullptr : sheets[size_t(index)].get();
  }
  void finalize() override {}

  WorkbookCells &wb;
  SharedStrings strings;
  NoStyles styles;
  Names names;
  Settings settings;
  Resolver resolver;
  std::vector<std::unique_ptr<SheetCells>> sheets;
};

QHash<QString, CellRef> &Names::names() { return cells_.names_; }

std::optional<WorkbookCells> WorkbookCells::read(const QString &path, QString *why) {
  auto refuse = [&](const QString &text) -> std::optional<WorkbookCells> {
    if (why) *why = text;
    return std::nullopt;
  };
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return refuse(QStringLiteral("%1 cannot be read: %2").arg(path, f.errorString()));
  return parse(f.readAll(), path, why);
}

std::optional<WorkbookCells> WorkbookCells::parse(const QByteArray &bytes, const QString &path, QString *why) {
  auto refuse = [&](const QString &text) -> std::optional<WorkbookCells> {
    if (why) *why = text;
    return std::nullopt;
  };
  const auto *blob = reinterpret_cast<const unsigned char *>(bytes.constData());
  WorkbookCells wb;
  CellsFactory factory(wb);
  try {
    if (orcus::orcus_xlsx::detect(blob, size_t(bytes.size()))) {
      orcus::orcus_xlsx filter(&factory);
      filter.read_stream(std::string_view(bytes.constData(), size_t(bytes.size())));
    } else if (orcus::orcus_ods::detect(blob, size_t(bytes.size()))) {
      orcus::orcus_ods filter(&factory);
      filter.read_stream(std::string_view(bytes.constData(), size_t(bytes.size())));
    } else {
      return refuse(QStringLiteral("%1 is not a workbook this program reads (an .xlsx, .xlsm or .ods file)").arg(path));
    }
  } catch (const std::exception &e) {
    return refuse(QStringLiteral("%1 cannot be read as a workbook: %2").arg(path, QString::fromUtf8(e.what())));
  }
  if (wb.sheetNames_.isEmpty()) return refuse(QStringLiteral("%1 holds no sheet").arg(path));
  return wb;
}

Cell WorkbookCells::cell(const QString &sheet, int row, int col) const {
  const int i = int(sheetNames_.indexOf(sheet));
  if (i < 0) return {};
  return cells_.value(i).value(key(row, col));
}

std::optional<CellRef> WorkbookCells::named(const QString &name) const {
  const auto it = names_.constFind(name);
  if (it == names_.constEnd()) return std::nullopt;
  return *it;
}

QDate WorkbookCells::dateOf(const Cell &c, QString *why) const {
  auto refuse = [why](const QString &text) {
    if (why) *why = text;
    return QDate();
  };
  switch (c.type) {
  case Cell::Type::Date: return c.date;
  case Cell::Type::Number:
    if (c.number < 1 || c.number > 2958465) return refuse(QStringLiteral("the number %1 is no date").arg(NumberText(c.number)));
    return origin_.addDays(qint64(std::floor(c.number)));
  case Cell::Type::Text: {
    static const QRegularExpression iso(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    const QString t = c.text.trimmed();
    const QDate d = iso.match(t).hasMatch() ? QDate::fromString(t, Qt::ISODate) : QDate();
    if (!d.isValid()) return refuse(QStringLiteral("\"%1\" is no date (a date cell, or text as 2026-03-31)").arg(c.text));
    return d;
  }
  case Cell::Type::Bool: return refuse(QStringLiteral("a TRUE or FALSE cell is no date"));
  case Cell::Type::Empty: break;
  }
  return refuse(QStringLiteral("the cell is empty"));
}

QString NumberText(double value) {
  if (!std::isfinite(value)) return QStringLiteral("not a number");
  const double magnitude = std::fabs(value);
  const int before = magnitude < 1 ? 1 : int(std::floor(std::log10(magnitude))) + 1;
  const int decimals = std::max(0, 15 - before);
  QString t = QString::number(value, 'f', decimals);
  if (t.contains(QLatin1Char('.'))) {
    while (t.endsWith(QLatin1Char('0'))) t.chop(1);
    if (t.endsWith(QLatin1Char('.'))) t.chop(1);
  }
  if (t == QLatin1String("-0")) t = QStringLiteral("0");
  return t;
}

} // namespace sources
