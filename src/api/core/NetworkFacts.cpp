#include "api/core/NetworkFacts.h"

#include <QMutex>
#include <QNetworkInterface>

#include "utils/Network.h"

#ifdef Q_OS_LINUX
#include <cerrno>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

struct Watch {
  QMutex mutex;
  int fd = -1;
  bool valid = false; // `facts` is a reading taken after the socket was listening
  InterfaceFacts facts;
  int readings = 0;

  Watch() {
#ifdef Q_OS_LINUX
    fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) return;
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
      ::close(fd);
      fd = -1;
    }
#endif
  }

  // True when the kernel told of a change (or its messages overflowed) since the last drain.
  bool changed() {
#ifdef Q_OS_LINUX
    if (fd < 0) return true;
    bool any = false;
    char buffer[8192];
    for (;;) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) {
        any = true;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == ENOBUFS) { // messages were lost: something changed
        any = true;
        continue;
      }
      return any; // EAGAIN: drained
    }
#else
    return true;
#endif
  }
};

Watch &watch() {
  static Watch w;
  return w;
}

} // namespace

InterfaceFacts CurrentInterfaceFacts() {
  Watch &w = watch();
  QMutexLocker lock(&w.mutex);
  // Drained before reading: a change after the drain leaves a message for the next ask.
  if (w.changed() || !w.valid) {
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    w.facts = {LocalIpAddresses(interfaces), MacAddresses(interfaces)};
    w.valid = true;
    ++w.readings;
  }
  return w.facts;
}

int InterfaceReadings() {
  Watch &w = watch();
  QMutexLocker lock(&w.mutex);
  return w.readings;
}
