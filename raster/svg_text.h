#pragma once

// An SVG document written out as a file of a set (a web site's favicon.svg): its text without the
// comments and processing instructions (the XML declaration among them), which only make the file
// larger and may carry an editor's notes. The text is a checked document (VectorSource::text), so
// a lexical pass suffices: markup cannot start inside an attribute value or character data, and
// CDATA sections and the DOCTYPE (whose internal subset may declare the document's entities) are
// copied whole.

#include <string>
#include <string_view>

namespace tarnwick {

std::string SvgWithoutCommentsOrInstructions(std::string_view text);

} // namespace tarnwick
