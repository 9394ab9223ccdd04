// Placeholders until the retrieval run lands.
#include "app/MTD.h"

int TForm2::Step3_VAT_Obligations(const QString &) { return 1; }
int TForm2::Step3_VAT_Liabilitites(const QString &) { return 1; }
int TForm2::Step3_VAT_Payments(const QString &) { return 1; }
void TForm2::retrieve_all() {}
void TForm2::Retrieve_sbClick() {}
void TForm2::Retrieve1Click() {}
void TForm2::Retrieve2Click() {}
void TForm2::Retrieve3Click() {}
void TForm2::ExpandTree(QTreeWidget *, int, bool) {}
void TForm2::Expand1Click() {}
void TForm2::Expand2Click() {}
void TForm2::Expand3Click() {}
void TForm2::FObligationClick() {}
void TForm2::From_Date1Exit() {}
void TForm2::To_Date1Exit() {}
void TForm2::ViewVATReturnPBClick() {}
int TForm2::Step3_VAT_View(const QString &) { return 1; }
void TForm2::create_sbClick() {}
int TForm2::Step3_CreateUser(const QString &) { return 1; }
