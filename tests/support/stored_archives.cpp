#include "stored_archives.h"

namespace {

void put_le(bytes &out, std::uint64_t value, int count)
{
    for (int i = 0; i < count; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// 1 January 2000, 12:00, as MS-DOS writes a time.
constexpr std::uint32_t dos_time = ((2000u - 1980u) << 25) | (1u << 21) | (1u << 16) | (12u << 11);

// A RAR 4 block: its CRC (the low 16 bits of the CRC-32 of all that
// follows it in the header), then type, flags, size and the rest.
void put_rar_block(bytes &out, std::uint8_t type, std::uint16_t flags, const bytes &rest)
{
    bytes header{type};
    put_le(header, flags, 2);
    put_le(header, 7 + rest.size(), 2);
    header.insert(header.end(), rest.begin(), rest.end());
    put_le(out, crc32_of(header) & 0xFFFF, 2);
    out.insert(out.end(), header.begin(), header.end());
}

// CRC-16 as LHA uses it (polynomial 0xA001, reflected, from 0).
std::uint16_t crc16_of(const bytes &data)
{
    std::uint16_t crc = 0;
    for (std::uint8_t byte : data) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint16_t>(crc & 1 ? (crc >> 1) ^ 0xA001 : crc >> 1);
    }
    return crc;
}

}  // namespace

bytes rar_archive(const std::vector<stored_member> &members)
{
    bytes out = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
    put_rar_block(out, 0x73, 0, bytes(6, 0));  // the archive header: no flags
    for (const stored_member &m : members) {
        bytes rest;
        put_le(rest, m.data.size(), 4);  // packed size
        put_le(rest, m.data.size(), 4);  // unpacked size
        rest.push_back(0);               // written on MS-DOS
        put_le(rest, crc32_of(m.data), 4);
        put_le(rest, dos_time, 4);
        rest.push_back(20);    // version 2.0 unpacks it
        rest.push_back(0x30);  // stored
        put_le(rest, m.name.size(), 2);
        put_le(rest, 0x20, 4);  // a file, to be archived
        rest.insert(rest.end(), m.name.begin(), m.name.end());
        put_rar_block(out, 0x74, 0x8000, rest);  // 0x8000: data follows the header
        out.insert(out.end(), m.data.begin(), m.data.end());
    }
    put_rar_block(out, 0x7B, 0x4000, {});  // the end of the archive
    return out;
}

bytes lha_archive(const std::vector<stored_member> &members)
{
    bytes out;
    for (const stored_member &m : members) {
        bytes header = {'-', 'l', 'h', '0', '-'};
        put_le(header, m.data.size(), 4);  // compressed size
        put_le(header, m.data.size(), 4);  // original size
        put_le(header, dos_time, 4);
        header.push_back(0x20);  // attributes
        header.push_back(0);     // header level 0
        header.push_back(static_cast<std::uint8_t>(m.name.size()));
        header.insert(header.end(), m.name.begin(), m.name.end());
        put_le(header, crc16_of(m.data), 2);
        std::uint8_t sum = 0;
        for (std::uint8_t byte : header)
            sum = static_cast<std::uint8_t>(sum + byte);
        out.push_back(static_cast<std::uint8_t>(header.size()));
        out.push_back(sum);
        out.insert(out.end(), header.begin(), header.end());
        out.insert(out.end(), m.data.begin(), m.data.end());
    }
    out.push_back(0);  // the end of the archive
    return out;
}
