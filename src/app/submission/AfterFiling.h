// What follows an accepted filing in the window.
#pragma once
#include <QString>

class TForm2;

// Retrieves the obligations again with the sign-in the Retrieval tab holds, so the period just
// filed shows as fulfilled, and selects it in the tree so that "View VAT Return" works at once.
// Without a retrieval sign-in the terminal says to retrieve again. The Submit tab's panel and
// status stay as the filing left them.
void RefreshAfterFiling(TForm2 &w, const QString &periodKey);
