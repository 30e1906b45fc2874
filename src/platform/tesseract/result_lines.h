#pragma once

#include <tesseract/publictypes.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/ocr.h"

// The lines and words of a recognition, read from tesseract's result iterator. Written
// over the iterator's type so that its failures can be shown without the engine.
namespace tavrik::platform::tesseract_lines {

inline std::string take_text(char* text) {
    std::string result = text != nullptr ? text : "";
    delete[] text;
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r')) result.pop_back();
    return result;
}

// Every non-empty line with its words. A word whose box the iterator cannot give keeps
// no box: a box is never made up.
template <typename Iterator>
std::vector<OcrLine> read_lines(Iterator& it) {
    std::vector<OcrLine> lines;
    do {
        if (it.Empty(tesseract::RIL_TEXTLINE)) continue;
        OcrLine line;
        line.text = take_text(it.GetUTF8Text(tesseract::RIL_TEXTLINE));
        do {
            if (it.Empty(tesseract::RIL_WORD)) continue;
            OcrWord word;
            word.text = take_text(it.GetUTF8Text(tesseract::RIL_WORD));
            int left = 0, top = 0, right = 0, bottom = 0;
            if (it.BoundingBox(tesseract::RIL_WORD, &left, &top, &right, &bottom)) {
                word.box = OcrBox{float(left), float(top), float(right - left), float(bottom - top)};
            }
            line.words.push_back(std::move(word));
        } while (!it.IsAtFinalElement(tesseract::RIL_TEXTLINE, tesseract::RIL_WORD) && it.Next(tesseract::RIL_WORD));
        lines.push_back(std::move(line));
    } while (it.Next(tesseract::RIL_TEXTLINE));
    return lines;
}

}  // namespace tavrik::platform::tesseract_lines
