// Placeholder until the Outlook reminder lands.
#include "app/MTD.h"

void TForm2::OutlookPBClick() {}
