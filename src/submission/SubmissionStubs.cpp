// Placeholders until choosing, filing and printing a return land.
#include "app/MTD.h"

void TForm2::SubmitVATPBClick() {}
int TForm2::Step3_VAT_Return(const QString &) { return 1; }
void TForm2::Submit_sbClick() {}
void TForm2::Print_sbClick() {}
void TForm2::OutlookPBClick() {}
