#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Property lists made to attack a parser: nested past any stack, references shared in layers so that a
// few hundred bytes expand to millions of objects, and references that loop. Built byte by byte, since
// no writer makes them.
namespace HostileLists {

std::string repeat(std::string_view piece, size_t times);

// An XML list nesting `open` ... `close` `levels` deep around a true value.
std::string nestedXml(size_t levels, std::string_view open = "<array>", std::string_view close = "</array>");

// `levels` nested arrays that a reader honouring single quotes takes for one attribute value: an array
// tag whose attribute opens a single quote, the nest, then the quote closed in a self-closing tag.
std::string nestInSingleQuotedAttribute(size_t levels);

// A binary list of the given objects (each as the format lays it out; references of four bytes).
std::string binaryList(const std::vector<std::string>& objects, uint64_t top = 0);

// A binary array object holding the references; a binary true object.
std::string arrayObject(const std::vector<uint32_t>& refs);
std::string trueObject();

// Binary arrays each holding the next, `levels` deep around a true value.
std::string binaryChain(uint32_t levels);

// Binary arrays in layers, each holding two references to the next layer, with a 64-byte text at the
// bottom: 2^layers copies for a parser that copies every reference.
std::string sharedReferenceBomb(uint32_t layers);

}  // namespace HostileLists
