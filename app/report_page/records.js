// records.js - one record per file, from its entry in the page's data, which every table and
// chart reads its figures from.
//
// The data (the element report-data) is {"tool", "version", "files": [entry, ...]}, an entry per
// file in the order of the arguments: {"row": the file's JSON Lines table row, "lead_ratio_text",
// "follow_ratio_text": the ratios as the tool prints them, "analysis": the --analyze document,
// null for a file that was not measured, "sample_rate": the frames a second its duration and
// times go by (its own, or the one --sample-rate gave raw input; null when neither says)}.
(function (page) {
  'use strict';

  const {step_fields} = page.ladder;

  // The index at which a channel's coding had to stop, or null when every value was coded: the
  // values before it (from index 1) were coded in full.
  function cut_frame(analysis, channel) {
    if (!analysis) return null;
    const coded = analysis[channel].coded_values;
    return coded < analysis.frames - 1 ? coded + 1 : null;
  }

  // The table's figures are the row's, as the tool's tables print them; with --explain, the
  // ladder's steps (ladder.step_fields) too.
  function file_record(entry, index) {
    const row = entry.row;
    const rate = entry.sample_rate;
    // The ladder reads the reference coder's figures beside the explanation's.
    const explanation = entry.analysis && entry.analysis.explain ?
                        Object.assign({reference: entry.analysis.reference || null},
                                      entry.analysis.explain) : null;
    return Object.assign({
      index: index,
      id: 'file-' + (index + 1),
      file: row.file,
      status: row.status,
      error: row.error,
      analysis: entry.analysis,
      format: row.container,
      rate: rate,
      frames: row.frames,
      // The double nearest the duration, to sort by; its text is clock_text's.
      duration: rate && row.frames !== null ? row.frames / rate : null,
      // An excerpt (--skip, --until): its first frame among the input's frames.
      first_frame: row.first_frame,
      input_frames: row.input_frames,
      lead_ratio: row.lead_ratio,
      follow_ratio: row.follow_ratio,
      lead_ratio_text: entry.lead_ratio_text,
      follow_ratio_text: entry.follow_ratio_text,
      lead_cut: cut_frame(entry.analysis, 'lead'),
      follow_cut: cut_frame(entry.analysis, 'follow'),
      lead_bits: row.lead_bits_per_value,
      follow_bits: row.follow_bits_per_value,
      explain: explanation,
      reference: entry.analysis ? entry.analysis.reference || null : null,
    }, step_fields(explanation));
  }

  page.records = {cut_frame: cut_frame, file_record: file_record};
})(globalThis.stereoRatioPage = globalThis.stereoRatioPage || {});
