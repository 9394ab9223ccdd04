// Shared pieces of the fuzz targets: turning the fuzzer's bytes into the texts the parsers get, and
// a check that stops the run with a message when a property of the result does not hold.
#pragma once
#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace fuzz {

inline QByteArray bytes(const uint8_t *data, size_t size) {
  return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

// Splits the input at the first NUL byte into two parts (the second empty when there is none).
inline std::pair<QByteArray, QByteArray> split(const QByteArray &in) {
  const qsizetype at = in.indexOf('\0');
  if (at < 0) return {in, QByteArray()};
  return {in.left(at), in.mid(at + 1)};
}

[[noreturn]] inline void fail(const char *what, const QString &detail) {
  std::fprintf(stderr, "property broken: %s\n  %s\n", what, detail.toUtf8().constData());
  std::abort();
}

inline void check(bool ok, const char *what, const QString &detail = QString()) {
  if (!ok) fail(what, detail);
}

} // namespace fuzz
