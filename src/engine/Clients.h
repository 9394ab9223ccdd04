// An agent's clients: the list kept in the settings (VAT number, business name, workbook file),
// a file of VAT numbers for the command line, and the table of what every client has due.
#pragma once

#include <QDate>
#include <QString>
#include <QStringList>
#include <vector>

#include "engine/VatSession.h"

class Settings;

struct Client {
  QString vrn, name, workbook;
  QString request; // an agent's latest request to the client for authorisation (HMRC's id); empty for none
};

// The clients kept in the settings, in the order kept ("[clients] count", "vrn_N", "name_N",
// "workbook_N", "request_N"); entries without a VAT number are left out.
std::vector<Client> LoadClients(const Settings &settings);
void SaveClients(Settings &settings, const std::vector<Client> &clients);

// The VAT numbers of a clients file: one a line; blanks, a leading "GB" and anything after '#' are
// ignored; blank lines are skipped; a number given twice is taken once. Each line that is not a
// VAT number of nine digits is a problem ("line N: ..."); the file that cannot be read is one too.
QStringList ReadClientsFile(const QString &path, QStringList *problems);

// One open obligation of one client, with the days left until it is due (negative: overdue).
struct DueRow {
  Client client;
  Obligation obligation;
  QDate due;
  qint64 daysLeft = 0;
  bool overdue() const { return daysLeft < 0; }
};
// The open obligations of the clients, soonest due first (then by VAT number).
std::vector<DueRow> MakeDueTable(const std::vector<std::pair<Client, std::vector<Obligation>>> &clients, const QDate &today);
