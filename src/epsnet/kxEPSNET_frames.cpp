/*
 * Builds the EPSNET request frames and checks their answers. There is a short connect frame and a
 * variable-length read frame, each closed by a byte-sum check value; each can be wrapped for UDP
 * behind a six-byte header and padded to an even length. Answers are judged against a
 * TAwaitedAnswer that names the expected kind, data length and stations. CheckAnswerFrame checks
 * one candidate, ScanForAnswer looks for one in a byte stream, and CheckUdpAnswer checks the
 * datagram header first. Area letters map to TEPSNETArea values through one table, and
 * TEPSNETPacket adds the read fields, their log line and their copying.
 */
#include "epsnet/kxEPSNET_frames.h"
#include <cstring>

namespace {

// Indexed by TEPSNETArea value, and both directions of the mapping use this table.
constexpr char AreaLetters[EPSNETAreaCount] = {'X', 'Y', 'S', 'R'};

constexpr std::uint8_t ShortFrameStart = 0x10;
constexpr std::uint8_t VariableFrameStart = 0x68;
constexpr std::uint8_t FrameEnd = 0x16;
constexpr std::uint8_t ConnectFunction = 0x69;
constexpr std::uint8_t ReadFunction = 0x6C;
constexpr std::uint8_t ReadNService = 0x0B;
// Bytes from the destination address to N, which the length bytes of the read frame count.
constexpr std::uint8_t ReadFrameBodyLength = 8;

// Keeps the low 8 bits: 0x1234 gives 0x34.
char LowByte(std::int32_t value) { return static_cast<char>(value & 0xFF); }

// Checks a value that may not be one of the enumeration's.
bool IsArea(int value) { return value >= 0 && value < EPSNETAreaCount; }

} // namespace

TEPSNETArea CharToArea(QChar c)
{
    // Throws where TryCharToArea would return nothing.
    if (const std::optional<TEPSNETArea> area = TryCharToArea(c))
        return *area;
    throw EEPSNETException(UnknownAreaText(c));
}

std::optional<TEPSNETArea> TryCharToArea(QChar c) noexcept
{
    // A case-sensitive match, so a lower-case letter is unknown.
    for (int area = 0; area < EPSNETAreaCount; ++area) {
        if (c == QLatin1Char(AreaLetters[area]))
            return static_cast<TEPSNETArea>(area);
    }
    return std::nullopt;
}

QString UnknownAreaText(QChar c) { return QStringLiteral("Unknown PLC area \"%1\"").arg(c); }

QChar AreaToChar(TEPSNETArea Area)
{
    // A value outside the table throws rather than reading past it.
    if (!IsArea(Area))
        throw EEPSNETException(QStringLiteral("Undefined PLC area \"%1\"").arg(static_cast<int>(Area)));
    return QLatin1Char(AreaLetters[Area]);
}

// The result is the plain byte sum modulo 256: the bytes 01 02 03 give 06. The lane split below
// changes only the speed, because every lane is added into the same total.
std::uint8_t CalculateFCS(QByteArrayView data)
{
    // Every answer is summed whole before it is used, so the sum goes eight bytes at a time: the
    // bytes of each word are added pairwise into four 16-bit lanes, which take 128 words (two
    // bytes of at most 255 per lane and word) before they could overflow.
    constexpr std::uint64_t EvenBytes = 0x00FF00FF00FF00FFull;
    const char* bytes = data.data();
    qsizetype left = data.size();
    std::uint64_t total = 0;
    while (left >= 8) {
        std::uint64_t lanes = 0;
        for (int words = 0; words < 128 && left >= 8; ++words, bytes += 8, left -= 8) {
            std::uint64_t word;
            // memcpy reads the word whatever the alignment of the bytes.
            std::memcpy(&word, bytes, sizeof word);
            // The even mask takes bytes 0, 2, 4 and 6, and the shift brings in bytes 1, 3, 5 and
            // 7; byte order does not matter, since the lanes are all added.
            lanes += (word & EvenBytes) + ((word >> 8) & EvenBytes);
        }
        // All four lanes are folded into the total before the next group of up to 128 words
        // starts.
        total += (lanes & 0xFFFF) + ((lanes >> 16) & 0xFFFF) + ((lanes >> 32) & 0xFFFF) + (lanes >> 48);
    }
    // The last 0 to 7 bytes are added one at a time.
    for (; left > 0; --left, ++bytes)
        total += static_cast<std::uint8_t>(*bytes);
    return static_cast<std::uint8_t>(total & 0xFF);
}

// Six bytes: start, destination, own address, function, check value and end.
QByteArray FormatConnect(std::int32_t destinationAddress, std::int32_t ownAddress)
{
    QByteArray frame;
    frame.reserve(ConnectFrameSize);
    frame.append(static_cast<char>(ShortFrameStart));
    frame.append(LowByte(destinationAddress));
    frame.append(LowByte(ownAddress));
    frame.append(static_cast<char>(ConnectFunction));
    // At this point sliced(1) holds only the destination, the own address and the function.
    frame.append(static_cast<char>(CalculateFCS(QByteArrayView(frame).sliced(1))));
    frame.append(static_cast<char>(FrameEnd));
    return frame;
}

// Bytes 0 to 13: a start byte, the body length twice, the start byte again, then eight body bytes
// from the destination to the length, the check value and the end byte.
QByteArray FormatReadN(std::int32_t destinationAddress, std::int32_t ownAddress, TEPSNETArea AArea,
                       std::int32_t AAddress, std::int32_t ALength)
{
    // Filled in place: the master builds one of these for every request it sends.
    QByteArray frame(ReadFrameSize, Qt::Uninitialized);
    char* bytes = frame.data();
    bytes[0] = static_cast<char>(VariableFrameStart);
    bytes[1] = static_cast<char>(ReadFrameBodyLength);
    bytes[2] = static_cast<char>(ReadFrameBodyLength);
    bytes[3] = static_cast<char>(VariableFrameStart);
    bytes[4] = LowByte(destinationAddress);
    bytes[5] = LowByte(ownAddress);
    bytes[6] = static_cast<char>(ReadFunction);
    bytes[7] = static_cast<char>(ReadNService);
    bytes[8] = static_cast<char>(AArea);
    // The address goes low byte first, and only the low byte of ALength is sent.
    bytes[9] = LowByte(AAddress);
    bytes[10] = LowByte(AAddress >> 8);
    bytes[11] = LowByte(ALength);
    // The check value covers exactly the eight body bytes that the length bytes count.
    bytes[12] = static_cast<char>(CalculateFCS(QByteArrayView(bytes + 4, 8)));
    bytes[13] = static_cast<char>(FrameEnd);
    return frame;
}

QByteArray ReadAnswerData(QByteArrayView answer, std::int32_t length)
{
    // Negative lengths are refused, as are answers shorter than a read of that length needs.
    if (length < 0 || answer.size() < ReadAnswerSize(length))
        throw EEPSNETException(QStringLiteral("Answer too short (%1 bytes for a read of %2)").arg(answer.size()).arg(length));
    return answer.sliced(ReadAnswerDataOffset, length).toByteArray();
}

namespace {

// Layout: identifier high then low byte, PN, a zero byte, and the frame length high then low byte.
void FillUdpHeader(char* header, std::uint16_t mesi, std::uint8_t pn, int frameLength)
{
    header[0] = static_cast<char>(mesi >> 8);
    header[1] = static_cast<char>(mesi & 0xFF);
    header[2] = static_cast<char>(pn);
    header[3] = '\0';
    header[4] = LowByte(frameLength >> 8);
    header[5] = LowByte(frameLength);
}

} // namespace

QByteArray BuildUdpHeader(std::uint16_t mesi, std::uint8_t pn, int frameLength)
{
    QByteArray header(UdpHeaderSize, Qt::Uninitialized);
    FillUdpHeader(header.data(), mesi, pn, frameLength);
    return header;
}

QByteArray WrapFrame(QByteArrayView frame, bool udp, std::uint16_t mesi, std::uint8_t pn)
{
    // Odd totals get one zero byte of padding: a 15-byte frame under a 6-byte header gives 21, so
    // 22 bytes are sent.
    const qsizetype total = (udp ? UdpHeaderSize : 0) + frame.size();
    const qsizetype padded = total + total % 2;
    if (padded > MaxDatagramSize)
        throw EEPSNETException(QStringLiteral("Frame too long (%1 bytes)").arg(frame.size()));
    // One allocation for the whole datagram: the master wraps every frame it sends.
    QByteArray wire(padded, '\0');
    const qsizetype headerSize = udp ? UdpHeaderSize : 0;
    if (udp)
        FillUdpHeader(wire.data(), mesi, pn, static_cast<int>(frame.size()));
    // An empty frame has nothing to copy and may have no data pointer.
    if (!frame.isEmpty())
        std::memcpy(wire.data() + headerSize, frame.data(), size_t(frame.size()));
    return wire;
}

// ---- Answers ----

namespace {

// Bytes are compared as unsigned values 0 to 255.
std::uint8_t ByteAt(QByteArrayView bytes, qsizetype at) { return static_cast<std::uint8_t>(bytes[at]); }

// The answer to a read: 68 L L 68 master PLC function, the data, FCS, 16, with L = data + 3.
TAnswerCheck CheckReadFrame(QByteArrayView frame, const TAwaitedAnswer& awaited)
{
    const qsizetype last = frame.size() - 1;
    // For 4 data bytes L is 7, and the frame is 13 bytes: 4 header bytes, the 7 bytes that L
    // counts, the check value and the end byte.
    if (ByteAt(frame, 0) != VariableFrameStart || ByteAt(frame, 3) != VariableFrameStart || ByteAt(frame, last) != FrameEnd ||
        ByteAt(frame, 1) != ByteAt(frame, 2) || ByteAt(frame, 1) != awaited.Length + 3)
        return acBadFrame;
    // The check value covers the L bytes from index 4, which is last - 5 bytes: 7 in the example
    // above.
    if (CalculateFCS(frame.sliced(4, last - 5)) != ByteAt(frame, last - 1))
        return acBadChecksum;
    // The answer names the master first, then the PLC, the reverse of the request's order.
    if (ByteAt(frame, 4) != awaited.Master || ByteAt(frame, 5) != awaited.Plc)
        return acWrongStations;
    return acValid;
}

// The answer to the connect frame: 10 master PLC function FCS 16.
TAnswerCheck CheckShortFrame(QByteArrayView frame, const TAwaitedAnswer& awaited)
{
    if (ByteAt(frame, 0) != ShortFrameStart || ByteAt(frame, 5) != FrameEnd)
        return acBadFrame;
    // As in the request, the check value covers bytes 1 to 3.
    if (CalculateFCS(frame.sliced(1, 3)) != ByteAt(frame, 4))
        return acBadChecksum;
    if (ByteAt(frame, 1) != awaited.Master || ByteAt(frame, 2) != awaited.Plc)
        return acWrongStations;
    return acValid;
}

} // namespace

std::uint8_t TAwaitedAnswer::StartByte() const noexcept { return Kind == TAnswerKind::Connect ? ShortFrameStart : VariableFrameStart; }

TAwaitedAnswer AwaitConnectAnswer(std::int32_t destinationAddress, std::int32_t ownAddress)
{
    // Connect answers carry no data, so the length is 0; only the low bytes of the addresses are
    // compared.
    return {TAnswerKind::Connect, 0, static_cast<std::uint8_t>(ownAddress & 0xFF), static_cast<std::uint8_t>(destinationAddress & 0xFF)};
}

TAwaitedAnswer AwaitReadAnswer(std::int32_t destinationAddress, std::int32_t ownAddress, std::int32_t length)
{
    return {TAnswerKind::Read, length, static_cast<std::uint8_t>(ownAddress & 0xFF), static_cast<std::uint8_t>(destinationAddress & 0xFF)};
}

QString AnswerCheckText(TAnswerCheck check)
{
    // Turns a rejection into the text that the log line uses.
    switch (check) {
    case acValid:
        return QStringLiteral("valid");
    case acWrongIdentifier:
        return InvalidMESIText;
    case acBadHeader:
        return QStringLiteral("UDP header does not match the datagram");
    case acWrongSize:
        return QStringLiteral("not the size of the answer awaited");
    case acBadFrame:
        return QStringLiteral("broken frame");
    case acBadChecksum:
        return QStringLiteral("wrong check sum");
    case acWrongStations:
        return QStringLiteral("from another station or for another master");
    }
    // Reached only by a value outside the enumeration.
    return QStringLiteral("unknown");
}

TAnswerCheck CheckAnswerFrame(QByteArrayView frame, const TAwaitedAnswer& awaited)
{
    // The size is checked first, so both helpers can index fixed positions up to the last byte.
    if (awaited.Length < 0 || frame.size() != awaited.FrameSize())
        return acWrongSize;
    return awaited.Kind == TAnswerKind::Connect ? CheckShortFrame(frame, awaited) : CheckReadFrame(frame, awaited);
}

// Stops at the first valid answer. When a candidate start has fewer bytes after it than a frame
// needs, Start marks it and Found stays false, so the caller keeps the bytes from there and reads
// more. Every other candidate is counted as rejected.
TStreamScan ScanForAnswer(QByteArrayView bytes, const TAwaitedAnswer& awaited)
{
    TStreamScan scan;
    const qsizetype frameSize = awaited.FrameSize();
    const char start = static_cast<char>(awaited.StartByte());
    for (qsizetype at = 0; at < bytes.size(); ++at) {
        // Only the awaited kind's start byte can begin a candidate.
        if (bytes[at] != start)
            continue;
        scan.Start = at;
        if (bytes.size() - at < frameSize)
            return scan;
        const TAnswerCheck check = CheckAnswerFrame(bytes.sliced(at, frameSize), awaited);
        if (check == acValid) {
            scan.Found = true;
            return scan;
        }
        ++scan.Rejected;
        scan.LastRejection = check;
    }
    // No frame can start in these bytes, so all of them may be dropped.
    scan.Start = bytes.size();
    return scan;
}

TAnswerCheck CheckUdpAnswer(QByteArrayView datagram, std::uint16_t lastMESI, const TAwaitedAnswer& awaited)
{
    if (datagram.size() < UdpHeaderSize)
        return acBadHeader;
    // The identifier is big-endian and must be the one of the last request.
    if ((ByteAt(datagram, 0) << 8 | ByteAt(datagram, 1)) != lastMESI)
        return acWrongIdentifier;
    const qsizetype frameLength = ByteAt(datagram, 4) << 8 | ByteAt(datagram, 5);
    const qsizetype unpadded = UdpHeaderSize + frameLength;
    // One padding byte is allowed only when the unpadded size is odd: a length field of 15 gives
    // 21, so 21 or 22 bytes pass.
    if (datagram.size() != unpadded && !(unpadded % 2 != 0 && datagram.size() == unpadded + 1))
        return acBadHeader;
    // The padding byte is left out of the frame check.
    return CheckAnswerFrame(datagram.sliced(UdpHeaderSize, frameLength), awaited);
}

// ---- TEPSNETPacket ----

QString TEPSNETPacket::GetLogString() const
{
    // A log line must not fail: an area value that no letter stands for shows as "?".
    const QChar letter = IsArea(Area) ? AreaToChar(Area) : QChar(u'?');
    // For example "X:100 Length:8".
    return QStringLiteral("%1:%2 Length:%3").arg(letter).arg(Address).arg(Length);
}

void TEPSNETPacket::Assign(const TDataPacket& Source)
{
    // The base fields are copied in any case; the EPSNET fields only from another EPSNET packet,
    // and are otherwise left as they are.
    TLEPacket::Assign(Source);
    if (const auto* source = dynamic_cast<const TEPSNETPacket*>(&Source)) {
        DestinationAddress = source->DestinationAddress;
        Area = source->Area;
        Address = source->Address;
        Length = source->Length;
        PartIndex = source->PartIndex;
        PartCount = source->PartCount;
    }
}
