// The addresses of this computer's network interfaces, as the fraud-prevention headers send them,
// read again only when the kernel says they changed instead of twice for every call.
#pragma once
#include <QStringList>

struct InterfaceFacts {
  QStringList localIps;     // as LocalIpAddresses() gives them
  QStringList macAddresses; // as MacAddresses() gives them
};

// The interfaces' addresses as they are now. A netlink route socket, subscribed to link and address
// changes before the first reading, is drained without blocking at each ask: any message (or a lost
// one) means a change, and the interfaces are read again; none means the last reading still holds.
// Where no such socket can be had, every ask reads the interfaces.
InterfaceFacts CurrentInterfaceFacts();
// How many times the interfaces were read so far (for tests and the benchmark).
int InterfaceReadings();
