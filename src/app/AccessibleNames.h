// Names screen readers and GUI drivers read where Qt gives a control only its value.
#pragma once

// On Linux Qt names a combo box by its current text and leaves its label to a relation that not
// every reader or driver follows, so "User Type" is read as "Business". From this call on, a combo
// box whose accessible name is set (the window sets it from the label) is named by it; its value
// stays its value. Safe to call more than once.
void UseAccessibleNamesOfComboBoxes();
