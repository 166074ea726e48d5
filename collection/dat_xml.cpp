// Logiqx XML through expat: <datafile>, its <header> with <name> and
// <description>, the sets as <game> or <machine> with a name attribute and
// a <description>, and each set's <rom> elements with their attributes.
//
// No external entity is read: no handler for them is set and parameter
// entities are not parsed. The references to entities that a DOCTYPE
// declares are faults, not expanded: in text they reach the skipped-entity
// handler (internal ones, with a default handler set) or the default
// handler (external ones); in an attribute expat expands an internal one
// before any handler sees it, so each start tag's own bytes are looked at.
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include <expat.h>

#include "collection/dat_fields.h"
#include "collection/dat_readers.h"

namespace {

constexpr const char *undeclared_entity = "a reference to an entity xml does not predefine";

enum class place : unsigned char { outside, header, set };
enum class text_kind : unsigned char { none, header_name, header_description, set_description };

struct xml_reading {
    XML_Parser parser = nullptr;
    std::size_t first_line = 1;
    dat_catalog *catalog = nullptr;
    dat_fault *fault = nullptr;
    bool failed = false;
    int depth = 0;  // the elements open
    place where = place::outside;
    std::string set_element;  // "game" or "machine", for the fault of a cut file
    set_reading set;
    text_kind collecting = text_kind::none;
    std::string text;
    dat_rom rom;
    std::string what;
};

std::size_t line_now(const xml_reading &reading)
{
    return reading.first_line + XML_GetCurrentLineNumber(reading.parser) - 1;
}

void fail(xml_reading &reading, std::size_t line, std::string what)
{
    if (reading.failed)
        return;
    reading.failed = true;
    *reading.fault = {line, std::move(what)};
    XML_StopParser(reading.parser, XML_FALSE);
}

bool predefined_entity(std::string_view name)
{
    return name == "amp" || name == "lt" || name == "gt" || name == "apos" || name == "quot" ||
           (!name.empty() && name[0] == '#');
}

// The start tag as the file has it: true, with the fault set, where an
// attribute refers to an entity that XML does not predefine.
bool tag_refers_to_declared_entities(xml_reading &reading)
{
    int offset = 0;
    int size = 0;
    const char *context = XML_GetInputContext(reading.parser, &offset, &size);
    const int count = XML_GetCurrentByteCount(reading.parser);
    if (!context || count <= 0 || offset + count > size)
        return false;
    const std::string_view tag(context + offset, static_cast<std::size_t>(count));
    std::size_t lines = 0;
    for (std::size_t i = 0; i < tag.size(); ++i) {
        if (ends_line(tag, i))
            ++lines;
        if (tag[i] != '&')
            continue;
        const std::size_t end = tag.find(';', i);
        if (end == std::string_view::npos || !predefined_entity(tag.substr(i + 1, end - i - 1))) {
            fail(reading, line_now(reading) + lines, undeclared_entity);
            return true;
        }
    }
    return false;
}

const char *attribute(const char **attributes, const char *name)
{
    for (; attributes[0]; attributes += 2)
        if (std::strcmp(attributes[0], name) == 0)
            return attributes[1];
    return nullptr;
}

void read_rom(xml_reading &reading, const char **attributes)
{
    reading.rom = {};
    for (; attributes[0]; attributes += 2)
        if (!read_rom_field(reading.rom, attributes[0], attributes[1], reading.what)) {
            fail(reading, line_now(reading), reading.what);
            return;
        }
    if (!add_rom(*reading.catalog, reading.set, reading.rom, reading.what))
        fail(reading, line_now(reading), reading.what);
}

void XMLCALL element_started(void *data, const char *name, const char **attributes)
{
    auto &reading = *static_cast<xml_reading *>(data);
    if (tag_refers_to_declared_entities(reading))
        return;
    const int depth = reading.depth++;
    const std::string_view element(name);
    if (depth == 0) {
        if (element != "datafile")
            fail(reading, line_now(reading), "the xml's root is not datafile");
        return;
    }
    if (depth == 1) {
        if (element == "header") {
            reading.where = place::header;
        } else if (element == "game" || element == "machine") {
            reading.where = place::set;
            reading.set_element = element;
            begin_set(reading.set);
            if (const char *set_name = attribute(attributes, "name"))
                reading.set.set.name = set_name;
        } else if (element == "rom") {
            fail(reading, line_now(reading), "a rom outside a set");
        }
        return;
    }
    if (depth != 2)
        return;
    if (reading.where == place::header) {
        if (element == "name")
            reading.collecting = text_kind::header_name;
        else if (element == "description")
            reading.collecting = text_kind::header_description;
    } else if (reading.where == place::set) {
        if (element == "description")
            reading.collecting = text_kind::set_description;
        else if (element == "rom")
            read_rom(reading, attributes);
    }
    reading.text.clear();
}

void XMLCALL element_ended(void *data, const char *)
{
    auto &reading = *static_cast<xml_reading *>(data);
    const int depth = --reading.depth;
    if (depth == 2) {
        switch (reading.collecting) {
        case text_kind::header_name:
            reading.catalog->name = reading.text;
            break;
        case text_kind::header_description:
            reading.catalog->description = reading.text;
            break;
        case text_kind::set_description:
            set_description(*reading.catalog, reading.set, reading.text);
            break;
        case text_kind::none:
            break;
        }
        reading.collecting = text_kind::none;
    } else if (depth == 1) {
        reading.where = place::outside;
    }
}

void XMLCALL characters(void *data, const char *text, int length)
{
    auto &reading = *static_cast<xml_reading *>(data);
    if (reading.collecting != text_kind::none && reading.depth == 3)
        reading.text.append(text, static_cast<std::size_t>(length));
}

void XMLCALL entity_skipped(void *data, const char *, int)
{
    auto &reading = *static_cast<xml_reading *>(data);
    fail(reading, line_now(reading), undeclared_entity);
}

// What no other handler takes: comments, the DOCTYPE, and the references to
// external entities in text.
void XMLCALL anything_else(void *data, const char *text, int length)
{
    auto &reading = *static_cast<xml_reading *>(data);
    if (length > 0 && text[0] == '&')
        fail(reading, line_now(reading), undeclared_entity);
}

bool entity_error(XML_Error error)
{
    return error == XML_ERROR_UNDEFINED_ENTITY || error == XML_ERROR_ATTRIBUTE_EXTERNAL_ENTITY_REF ||
           error == XML_ERROR_BINARY_ENTITY_REF || error == XML_ERROR_RECURSIVE_ENTITY_REF ||
           error == XML_ERROR_AMPLIFICATION_LIMIT_BREACH;
}

bool cut_short(XML_Error error)
{
    return error == XML_ERROR_NO_ELEMENTS || error == XML_ERROR_UNCLOSED_TOKEN || error == XML_ERROR_PARTIAL_CHAR ||
           error == XML_ERROR_UNCLOSED_CDATA_SECTION;
}

std::string where_it_ends(const xml_reading &reading)
{
    if (reading.depth == 0)
        return "the file ends before the datafile";
    if (reading.where == place::set)
        return "the file ends inside a " + reading.set_element;
    if (reading.where == place::header)
        return "the file ends inside the header";
    return "the file ends inside the datafile";
}

}  // namespace

bool read_logiqx_xml(std::string_view text, std::size_t first_line, dat_catalog &catalog, dat_fault &fault)
{
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (!parser) {
        fault = {first_line, "no memory for the xml parser"};
        return false;
    }
    xml_reading reading;
    reading.parser = parser;
    reading.first_line = first_line;
    reading.catalog = &catalog;
    reading.fault = &fault;
    XML_SetUserData(parser, &reading);
    XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetElementHandler(parser, element_started, element_ended);
    XML_SetCharacterDataHandler(parser, characters);
    XML_SetSkippedEntityHandler(parser, entity_skipped);
    // Set, so that expat leaves the declared entities in text unexpanded.
    XML_SetDefaultHandler(parser, anything_else);

    // In pieces, so that expat's buffer stays small however large the file.
    constexpr std::size_t piece = 64 * 1024;
    std::size_t at = 0;
    XML_Status status = XML_STATUS_OK;
    do {
        const std::size_t length = std::min(piece, text.size() - at);
        const bool final = at + length == text.size();
        status = XML_Parse(parser, text.data() + at, static_cast<int>(length), final ? XML_TRUE : XML_FALSE);
        at += length;
    } while (status == XML_STATUS_OK && at < text.size());

    if (status != XML_STATUS_OK && !reading.failed) {
        const XML_Error error = XML_GetErrorCode(parser);
        if (entity_error(error))
            fault = {line_now(reading), undeclared_entity};
        else if (cut_short(error) && at == text.size())
            fault = {line_of_last_byte(text, first_line), where_it_ends(reading)};
        else
            fault = {line_now(reading), std::string("broken xml: ") + XML_ErrorString(error)};
        reading.failed = true;
    }
    XML_ParserFree(parser);
    return !reading.failed;
}
