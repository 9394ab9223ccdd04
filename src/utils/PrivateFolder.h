// Folders of the program's private files (the filing journal's first of all), made private from
// the moment they are made rather than at the next start.
#pragma once
#include <QString>

// Makes `folder` and each missing folder above it with mode 0700 (whatever the umask); folders
// already there are left as they are. False, with `error` set to the system's reason, when one
// could not be made.
bool MakePrivateFolders(const QString &folder, QString *error = nullptr);
