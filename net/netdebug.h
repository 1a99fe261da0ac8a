// Trace levels and tunables of the network layer, read through one place so that every trace
// site costs one table read when tracing is off.
#pragma once

#include "support/debugout.h"
#include "support/tunables.h"

// NetBuffer compares this level: 2 and up traces receive-buffer growth, 4 and up compression
// starts and flushes, and 5 and up dumps sent and received bytes and makes DoReceiveBuffered and
// DoLendBuffered refuse.
inline int NetDebug() {
    return Tunables::Get(DT_NET);
}
inline int SslDebug() {
    return Tunables::Get(DT_SSL);
}

// Callers check NetDebug first.
#define NetTrace(...) DebugOut::Printf(__VA_ARGS__)

// Zero stops DoGrowReceiveBuffer from ever growing the receive block.
inline int NetAutoTune() {
    return Tunables::Get(TN_NET_AUTOTUNE);
}
inline int NetBufSize() {
    return Tunables::Get(TN_NET_BUFSIZE);
}
// Both the first receive-block size and each growth step.
inline int NetRcvBufSize() {
    return Tunables::Get(TN_NET_RCVBUFSIZE);
}
inline int NetRcvBufLowMark() {
    return Tunables::Get(TN_NET_RCVBUFLOWMARK);
}
// Caps growth: a 448-byte block with step 64 and cap 480 grows by 32.
inline int NetRcvBufMaxSize() {
    return Tunables::Get(TN_NET_RCVBUFMAXSIZE);
}
// DoSendBytes takes the smaller of this and the send buffer length as its write-through threshold.
inline int NetSendLimit() {
    return Tunables::Get(TN_NET_SENDLIMIT);
}
inline int NetTcpSize() {
    return Tunables::Get(TN_NET_TCPSIZE);
}
inline int NetBacklog() {
    return Tunables::Get(TN_NET_BACKLOG);
}
inline int NetMaxWait() {
    return Tunables::Get(TN_NET_MAXWAIT);
}
inline int NetMaxCloseWait() {
    return Tunables::Get(TN_NET_MAXCLOSEWAIT);
}
inline int NetKeepAliveDisable() {
    return Tunables::Get(TN_NET_KEEPALIVE_DISABLE);
}
inline int NetKeepAliveIdle() {
    return Tunables::Get(TN_NET_KEEPALIVE_IDLE);
}
inline int NetKeepAliveInterval() {
    return Tunables::Get(TN_NET_KEEPALIVE_INTERVAL);
}
inline int NetRfc3484() {
    return Tunables::Get(TN_NET_RFC3484);
}
