#pragma once
// The first login's datagram check of a tracker's number and password: one login packet to the
// GIS server and its answer, taken only from the server's address and port. Runs on a worker
// thread; a stop ends the wait within a second.

#include <QString>
#include <atomic>
#include <cstdint>

enum class EFirstLoginResult
{
    accepted,      // session id and the item's status both non-zero
    refused,       // an answer that does not accept the number and password
    noConnection,  // no socket, a failed send, or no answer in time; the error text is filled
    stopped,
};

// strServer: a dotted IPv4 address, optionally followed by ":port" (the port of the web
// service, not used here); it is not resolved as a host name. Each of the send and the wait
// for the answer takes at most nTimeoutSecs.
EFirstLoginResult CheckFirstLoginDatagram(const QString& strServer, uint16_t nPort, uint32_t nNumber,
                                          const QString& password, int nTimeoutSecs, const std::atomic<bool>& stop,
                                          QString& strError);
