// Test helpers that write RPC records and frames byte by byte, independently of the codec under
// test, so that tests can compare exact wire bytes.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace rpcwire {

inline std::string Le32(uint32_t n) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; i++) s[i] = char((n >> (8 * i)) & 0xff);
    return s;
}

// One variable record: name, 0x00, length, value, 0x00.
inline std::string Record(const std::string& name, const std::string& value) {
    return name + std::string(1, '\0') + Le32(uint32_t(value.size())) + value +
           std::string(1, '\0');
}

inline std::string Header(uint32_t n) {
    std::string l = Le32(n);
    char check = char(l[0] ^ l[1] ^ l[2] ^ l[3]);
    return std::string(1, check) + l;
}

inline std::string Frame(const std::string& body) {
    return Header(uint32_t(body.size())) + body;
}

// A message calling function with the given records in front of "func".
inline std::string Message(const std::string& function, const std::string& records = "") {
    return Frame(records + Record("func", function));
}

// One decoded message: its records in wire order (positional arguments have empty names).
struct Msg {
    std::vector<std::pair<std::string, std::string>> vars;
    std::string Get(const std::string& name) const {
        for (const auto& v : vars)
            if (v.first == name) return v.second;
        return "<missing>";
    }
    std::string Func() const { return Get("func"); }
};

// Splits a byte stream into messages; a malformed stream yields a message whose "func" is
// "<malformed>" at the point where it goes wrong.
inline std::vector<Msg> Decode(const std::string& bytes) {
    std::vector<Msg> out;
    size_t p = 0;
    auto u32 = [&](size_t at) {
        uint32_t n = 0;
        for (int i = 3; i >= 0; i--) n = n << 8 | uint8_t(bytes[at + i]);
        return n;
    };
    while (p < bytes.size()) {
        if (bytes.size() - p < 5 || Header(u32(p + 1)) != bytes.substr(p, 5) ||
            bytes.size() - p - 5 < u32(p + 1)) {
            out.push_back(Msg{{{"func", "<malformed>"}}});
            return out;
        }
        size_t end = p + 5 + u32(p + 1);
        p += 5;
        Msg m;
        while (p < end) {
            size_t nul = bytes.find('\0', p);
            if (nul == std::string::npos || nul + 5 > end || nul + 5 + u32(nul + 1) + 1 > end) {
                out.push_back(Msg{{{"func", "<malformed>"}}});
                return out;
            }
            uint32_t n = u32(nul + 1);
            m.vars.emplace_back(bytes.substr(p, nul - p), bytes.substr(nul + 5, n));
            p = nul + 5 + n + 1;
        }
        out.push_back(std::move(m));
    }
    return out;
}

// Raw inflate of a whole compressed stream (a full or sync flush ends what was sent).
inline std::string Inflate(const std::string& in) {
    z_stream z = {};
    inflateInit2(&z, -15);
    std::string out;
    char buf[65536];
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = uInt(in.size());
    int rc = Z_OK;
    while (rc == Z_OK && (z.avail_in || z.avail_out == 0)) {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        rc = inflate(&z, Z_NO_FLUSH);
        out.append(buf, sizeof buf - z.avail_out);
        if (rc == Z_BUF_ERROR) break;
    }
    inflateEnd(&z);
    return out;
}

}  // namespace rpcwire
