// main.js - the report page's entry, the last of its scripts: it reads the data the tool wrote
// into the page (records.js says what they hold) and builds the page from top to bottom, with
// what the other scripts put in the page's namespace (globalThis.stereoRatioPage): the corpus's
// summary, table and charts, the comparison, and a section per file. The tables are the page's
// own; the charts' figures are handed to the charting libraries (dygraphs for the time axis,
// Chart.js for the rest), which do all the drawing. Every text from outside (a file's name, an
// error) goes into the page as text, never as markup.
//
// A new family of charts is a file of its own that fills page.<its name>, listed in
// cmake/report_assets.cmake after the files it uses: a chart on the time axis hands its series
// to time_chart.js, every chart goes into charts.drawn (which the browser test reads), and one
// line where it belongs draws it: timeline.js for a file's timeline, sections.js for the rest
// of a file's section, compare.js for the comparison, this file for the corpus.
(function (page) {
  'use strict';

  const {visible_text} = page.format;
  const {el} = page.dom;
  const {summary_text, table_columns, corpus_table} = page.corpus_table;

  const data = JSON.parse(document.getElementById('report-data').textContent);
  // The data and the charts as they are drawn (charts.js), for whoever inspects the page.
  window.stereoRatioReport = {data: data, charts: page.charts.drawn};

  Chart.defaults.animation = false;
  Chart.defaults.maintainAspectRatio = false;
  Chart.defaults.font.size = 13;
  Chart.defaults.color = '#1a1a1a';
  // Every linear axis's labels in plain digits.
  Chart.defaults.scales.linear.ticks.callback = page.charts.plain_tick;

  const files = data.files.map((entry, index) => page.records.file_record(entry, index));
  const measured_count = files.filter((f) => f.analysis !== null).length;

  const main = document.getElementById('report');
  document.getElementById('made-by').textContent =
      'Made by ' + data.tool + ' ' + data.version + '.';
  document.getElementById('summary').textContent = summary_text(files);
  document.title = files.length === 1 ? 'stereo-ratio report: ' + visible_text(files[0].file) :
                                        'stereo-ratio report: ' + files.length + ' recordings';

  // ---- The corpus: the sortable table, the chart of the ratios, what each stage buys ----

  const comparable_files = measured_count >= 2;
  main.append(el('h2', {id: 'recordings', text: 'Recordings'}));
  main.append(el('p', {'class': 'hint', text: 'Click a column\'s heading to sort by it, again ' +
                                              'to reverse; a file\'s name leads to its section. ' +
                                              'A cut channel\'s ratio covers only the values ' +
                                              'before its cut: it sorts after every other.' +
                                              (comparable_files ? ' Tick two or more ' +
                                               'recordings to compare them (Compare, below).' :
                                               '')}));
  main.append(corpus_table(files, table_columns(files, comparable_files),
                           (index, on) => comparison.tick(index, on)));
  if (files.some((f) => f.analysis !== null) && files.length > 1) {
    page.corpus_chart.draw_ratio_chart(main, files);
  }
  if (files.length > 1 && files.some((f) => f.explain)) page.stages.stage_charts(main, files);
  // The comparison of the recordings ticked in the table, after the corpus's charts.
  const comparison = comparable_files ? page.compare.comparison(main, files) : null;

  // ---- One section per file ----

  page.sections.file_sections(main, files);

  // A report of two recordings opens with them compared.
  if (files.length === 2 && measured_count === 2) {
    for (const box of document.querySelectorAll('#corpus-table td.compare input')) {
      box.checked = true;
    }
    comparison.tick(0, true);
    comparison.tick(1, true);
  }

  // A link to a section (the corpus chart's points) scrolls to it when the page opens.
  if (window.location.hash) {
    const target = document.getElementById(window.location.hash.slice(1));
    if (target) target.scrollIntoView();
  }
})(globalThis.stereoRatioPage);
