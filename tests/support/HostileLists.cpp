/*
 * Builds property lists as raw strings, in XML or binary. The XML builders wrap repeated tags in a
 * fixed header and footer. The binary ones encode each object first and pass the vector to
 * binaryList, which adds the offset table and trailer; an object's index in that vector is the
 * number references use.
 */
#include "HostileLists.h"

#include <cstdint>

namespace HostileLists {

std::string trueObject() { return "\x09"; }

std::string repeat(std::string_view piece, size_t times)
{
    std::string out;
    out.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

std::string nestedXml(size_t levels, std::string_view open, std::string_view close)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + repeat(open, levels) + "<true/>"
           + repeat(close, levels) + "</plist>\n";
}

std::string nestInSingleQuotedAttribute(size_t levels)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><array x='>" + repeat("<array>", levels)
           + "'/></plist>\n";
}

std::string binaryList(const std::vector<std::string>& objects, uint64_t top)
{
    std::string out = "bplist00";
    std::vector<uint32_t> offsets;
    for (const std::string& o : objects) {
        offsets.push_back(static_cast<uint32_t>(out.size()));
        out += o;
    }
    // Taken before the offsets are appended, since the trailer must say where the table starts.
    const uint64_t table = out.size();
    auto bigEndian = [&out](uint64_t v, unsigned size) {
        for (unsigned i = size; i-- > 0;)
            out += static_cast<char>((v >> (8 * i)) & 0xff);
    };
    for (uint32_t o : offsets)
        bigEndian(o, 4);
    // The 32-byte trailer: six zero bytes, the two widths, then object count, top index and table
    // offset.
    out += std::string(6, '\0');
    out += '\x04';
    out += '\x04';  // references of four bytes
    bigEndian(objects.size(), 8);
    bigEndian(top, 8);
    bigEndian(table, 8);
    return out;
}

std::string arrayObject(const std::vector<uint32_t>& refs)
{
    std::string o;
    // A count up to 14 fits the marker's low four bits, so two references give A2; 15 there means
    // a separate count follows.
    if (refs.size() < 15) {
        o += static_cast<char>(0xA0 | refs.size());
    } else {
        o += '\xAF';
        o += '\x12';  // a four-byte integer count follows
        for (int i = 3; i >= 0; --i)
            o += static_cast<char>((refs.size() >> (8 * i)) & 0xff);
    }
    for (uint32_t r : refs)
        for (int i = 3; i >= 0; --i)
            o += static_cast<char>((r >> (8 * i)) & 0xff);
    return o;
}

std::string binaryChain(uint32_t levels)
{
    std::vector<std::string> objects;
    for (uint32_t i = 0; i < levels; ++i)
        objects.push_back(arrayObject({i + 1}));
    // Lands at index `levels`, which the last array references; with zero levels it is itself the
    // top object.
    objects.push_back(trueObject());
    return binaryList(objects);
}

std::string sharedReferenceBomb(uint32_t layers)
{
    std::vector<std::string> objects;
    for (uint32_t i = 0; i < layers; ++i)
        objects.push_back(arrayObject({i + 1, i + 1}));
    // Index `layers`, referenced twice by the last layer: 3 layers make 4 objects but 8 expanded
    // copies, 512 bytes of text.
    objects.push_back("\x5F\x10\x40" + std::string(64, 'x'));  // a 64-byte text at the bottom
    return binaryList(objects);
}

}  // namespace HostileLists
