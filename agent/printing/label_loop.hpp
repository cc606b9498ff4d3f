#pragma once

#include "agent/printing/label_raster.hpp"
#include "agent/printing/label_rules.hpp"
#include "agent/printing/payload_cursor.hpp"
#include "agent/printing/payload_validation.hpp"

// Internal to the validators: the one reading loop of every label layout.
namespace lumivexora::printing {

// Reads a payload of labels back to back by a language's `Grammar`: made from the cursor at the
// payload's first byte (it reads and checks whatever comes before the first label), then asked
// for one label at a time by `read(cursor)`, which reads one label up to its print command,
// refuses what breaks a rule and returns where its raster lies. Each label is counted (refused
// past the limit) and handed to `on_label`; a payload with no label is refused with
// Grammar::no_labels. Everything is inlined: plain validation pays for no hand-over.
template <class Grammar, class OnLabel>
void read_each_label(PayloadView payload, OnLabel&& on_label) {
  PayloadCursor cursor(payload);
  Grammar grammar(cursor);
  LabelCounter labels;
  while (!cursor.at_end()) {
    const LabelRaster raster = grammar.read(cursor);
    labels.count();
    on_label(raster);
  }
  if (labels.none()) refuse(Grammar::no_labels);
}

// The validate and read pair of one language (payload_validation.hpp).
template <class Grammar>
void validate_labels(PayloadView payload) {
  read_each_label<Grammar>(payload, [](const LabelRaster&) {});
}

template <class Grammar>
void read_labels_into(PayloadView payload, RasterSink& sink) {
  read_each_label<Grammar>(payload, [&sink](const LabelRaster& raster) { sink.label(raster); });
}

}  // namespace lumivexora::printing
