// The files the program keeps between runs besides its settings: the filing journal and the
// secrets file used where no keyring answers.
#pragma once
#include <QStringList>

class Settings;

// Run at start: each of those files that others can read is made private (file 0600, folder
// 0700), and a path that is not a regular file is named. Returns the lines for the user (terminal
// or standard error); nothing when all is in order.
QStringList PrepareStateFiles(const Settings &settings);
