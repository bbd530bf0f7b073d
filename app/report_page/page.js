// page.js - the --report page's own script: tables from the data the tool wrote into the page,
// and the figures handed to the charting libraries (dygraphs for the timelines, Chart.js for the
// rest), which do all the drawing.
//
// The data (the element report-data) is {"tool", "version", "files": [entry, ...]}, an entry per
// file in the order of the arguments: {"row": the file's JSON Lines table row, "lead_ratio_text",
// "follow_ratio_text": the ratios as the tool prints them, "analysis": the --analyze document,
// null for a file that was not measured, "sample_rate": the frames a second its duration and
// times go by (its own, or the one --sample-rate gave raw input; null when neither says)}. Every
// text from outside (a file's name, an error) goes into the page as text, never as markup.
//
// What answers why the bits go (the ladders of files measured with --explain, what each stage
// buys across the corpus) and the comparison of recordings are explain.js's, which this script
// hands the page's own helpers (window.stereoRatioExplain).
(function () {
  'use strict';

  const data = JSON.parse(document.getElementById('report-data').textContent);
  // The charts as they are drawn, for whoever inspects the page (its browser test among them):
  // {file: index, kind: 'scatter' | 'bits' | 'level' | 'gain' | 'model' | 'lead-coefficients' |
  // 'follow-coefficients' | explain.js's kinds, library: 'dygraphs' | 'Chart.js', chart}; the
  // corpus's charts and the comparison's have file null.
  const drawn = [];
  window.stereoRatioReport = {data: data, charts: drawn};

  // Okabe and Ito's colours, told apart by most colour-blind readers; every series also has its
  // own dashes or markers, and its name says which.
  const kLeadColour = '#0072B2';
  const kFollowColour = '#D55E00';
  const kOtherColour = '#009E73';
  const kGreyColour = '#555555';
  const kColours = {lead: kLeadColour, follow: kFollowColour};

  // The dashes a line's name gives it, in pixels on and off, for both libraries: a legend that
  // says "dotted" draws its line with kDashes.dotted. (dygraphs' own DOTTED_LINE is not exported
  // by the build Debian ships, and an undefined pattern draws solid.)
  const kDashes = {
    'solid': [],
    'dashed': [7, 3],
    'dotted': [2, 3],
    'dot-dash': [7, 3, 2, 3],
  };

  // The marks drawn along a line every so often (dygraphs' shapes, white inside), each named in
  // its legend and shown there after the line's dash.
  const kMarks = {
    circles: {name: 'circles', shape: 'CIRCLE', symbol: '\u25CB'},
    squares: {name: 'squares', shape: 'SQUARE', symbol: '\u25A1'},
    diamonds: {name: 'diamonds', shape: 'DIAMOND', symbol: '\u25C7'},
    triangles: {name: 'triangles', shape: 'TRIANGLE', symbol: '\u25B3'},
    crosses: {name: 'crosses', shape: 'EX', symbol: '\u00D7'},
    stars: {name: 'stars', shape: 'STAR', symbol: '\u2606'},
    hexagons: {name: 'hexagons', shape: 'HEXAGON', symbol: '\u2B21'},
  };

  Chart.defaults.animation = false;
  Chart.defaults.maintainAspectRatio = false;
  Chart.defaults.font.size = 13;
  Chart.defaults.color = '#1a1a1a';

  // ---- Small helpers: elements with text, numbers and names as text ----

  // An element with attributes ('text' sets its text) and children (nodes or strings, which
  // become text).
  function el(tag, attributes, ...children) {
    const node = document.createElement(tag);
    for (const [name, value] of Object.entries(attributes || {})) {
      if (name === 'text') {
        node.textContent = value;
      } else {
        node.setAttribute(name, value);
      }
    }
    for (const child of children) {
      if (child !== null && child !== undefined) node.append(child);
    }
    return node;
  }

  const kNone = '\u2014';  // an em dash where there is no figure

  function fixed(value, decimals) {
    return value === null || value === undefined ? kNone : value.toFixed(decimals);
  }

  // A coefficient ({value, bits}) as the shortest text that reads back to the same double; JSON
  // has no NaN or infinity, whose value is null and whose bits say which it was.
  function exact(coefficient) {
    if (coefficient.value !== null) return String(coefficient.value);
    if (coefficient.bits === '7ff0000000000000') return '+infinity';
    if (coefficient.bits === 'fff0000000000000') return '-infinity';
    return 'NaN (unsolved)';
  }

  // frames / rate seconds as m:ss.mmm (minutes past 59 go on: 75:00.000), rounded to the
  // millisecond from the exact quotient, a tie up: integers stay exact below 2^53.
  function clock_text(frames, rate) {
    const millis = Math.floor((2 * frames * 1000 + rate) / (2 * rate));
    const minutes = Math.floor(millis / 60000);
    const seconds = Math.floor(millis / 1000) % 60;
    return minutes + ':' + String(seconds).padStart(2, '0') + '.' +
           String(millis % 1000).padStart(3, '0');
  }

  // frames / rate seconds with six decimals, from the exact quotient, a tie up (as the tool's
  // tables write a duration): a moment a millisecond cannot tell, such as a cut at frame 10.
  // Frames below 2^31 keep every integer here below 2^53, exact.
  function seconds_text(frames, rate) {
    const micros = Math.floor((2 * frames * 1000000 + rate) / (2 * rate));
    return Math.floor(micros / 1000000) + '.' + String(micros % 1000000).padStart(6, '0');
  }

  // Characters that do not show as themselves: C0 and C1 controls, DEL, and the invisible ones
  // that change how the text around them reads (soft hyphen, zero-width and bidirectional
  // controls, line and paragraph separators, the byte order mark).
  const kInvisible =
      /[\u0000-\u001f\u007f-\u009f\u00ad\u200b-\u200f\u2028-\u202e\u2060-\u2064\u2066-\u2069\ufeff]/g;

  // An invisible character as an escape, as a JSON string writes it: \t, \n, \r, else \u and
  // four hex digits (a tab in a name shows as \t, in a box of its own, in place of a space).
  function visible_character(c) {
    const short = {'\t': '\\t', '\n': '\\n', '\r': '\\r'}[c];
    return short || '\\u' + c.codePointAt(0).toString(16).padStart(4, '0');
  }

  function code_point(c) {
    return 'U+' + c.codePointAt(0).toString(16).toUpperCase().padStart(4, '0');
  }

  // A name as plain text (a canvas, the window's title): its invisible characters replaced.
  function visible_text(text) {
    return String(text).replace(kInvisible, visible_character);
  }

  // A name (or a message holding one) shown as it is: spaces kept as they are (the element's
  // class 'verbatim'), each invisible character as its escape in a box, its code point on hover.
  function verbatim(tag, text, attributes) {
    const node = el(tag, attributes);
    node.classList.add('verbatim');
    const source = String(text);
    let from = 0;
    for (const match of source.matchAll(kInvisible)) {
      if (match.index > from) node.append(source.slice(from, match.index));
      node.append(el('span', {'class': 'control', title: code_point(match[0]),
                              text: visible_character(match[0])}));
      from = match.index + match[0].length;
    }
    if (from < source.length) node.append(source.slice(from));
    return node;
  }

  // ---- One record per file, from its entry ----

  const explain = window.stereoRatioExplain({
    drawn: drawn, el: el, fixed: fixed, kNone: kNone, clock_text: clock_text,
    visible_text: visible_text, verbatim: verbatim, kDashes: kDashes, kMarks: kMarks,
    colours: {lead: kLeadColour, follow: kFollowColour, other: kOtherColour, grey: kGreyColour},
    line: line, time_chart: time_chart, chart_canvas: chart_canvas,
    details_table: details_table, labels_with_dashes: labels_with_dashes,
  });

  const kStatusWords = {
    ok: 'ok: measured, both channels verified',
    cut: 'cut: a channel\'s coding ended early',
    mismatch: 'mismatch: a decoded value differed from the coded one',
    error: 'error: not measured',
  };

  // The index at which a channel's coding had to stop, or null when every value was coded: the
  // values before it (from index 1) were coded in full.
  function cut_frame(analysis, channel) {
    if (!analysis) return null;
    const coded = analysis[channel].coded_values;
    return coded < analysis.frames - 1 ? coded + 1 : null;
  }

  // The table's figures are the row's, as the tool's tables print them; with --explain, the
  // ladder's steps (explain.step_fields) too.
  const files = data.files.map(function (entry, index) {
    const row = entry.row;
    const rate = entry.sample_rate;
    const explanation = entry.analysis && entry.analysis.explain ? entry.analysis.explain : null;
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
    }, explain.step_fields(explanation));
  });
  const measured_count = files.filter((f) => f.analysis !== null).length;

  // A ratio's text and what a pointer over it says. A channel whose coding was cut has a ratio
  // (its stream's bytes over all the frames' raw size), but it covers only the values before the
  // cut: no other ratio compares with it.
  function ratio_cell(file, channel) {
    const cut = file[channel + '_cut'];
    const text = file[channel + '_ratio_text'];
    if (cut === null) return {text: text, title: text === null ? '' : String(file[channel + '_ratio'])};
    return {text: 'cut at frame ' + cut,
            title: 'ratio ' + text + ', over all ' + file.frames + ' frames though coding stopped ' +
                   'at frame ' + cut + ': not comparable with other ratios'};
  }

  const main = document.getElementById('report');
  document.getElementById('made-by').textContent =
      'Made by ' + data.tool + ' ' + data.version + '.';

  // ---- The corpus: a summary, the sortable table, the chart of the ratios ----

  function summary_text() {
    const counts = {ok: 0, cut: 0, mismatch: 0, error: 0};
    for (const file of files) counts[file.status] += 1;
    const parts = [files.length + (files.length === 1 ? ' recording' : ' recordings')];
    parts.push(counts.ok + ' measured and verified');
    if (counts.cut) parts.push(counts.cut + ' with a channel cut short');
    if (counts.mismatch) parts.push(counts.mismatch + ' with a mismatch');
    if (counts.error) parts.push(counts.error + ' not measured');
    return parts.join(', ') + '.';
  }
  document.getElementById('summary').textContent = summary_text();
  document.title = files.length === 1 ? 'stereo-ratio report: ' + visible_text(files[0].file) :
                                        'stereo-ratio report: ' + files.length + ' recordings';

  // A column: its key in the file's record, its heading, and, for what is not the record's value
  // as it stands, cell(file) giving {text, title}. A numeric column sorts by value; a file whose
  // figure is not comparable (cut: a ratio of a cut channel) sorts after every comparable one,
  // and one without the figure after those, whichever way the column sorts. A column of a group
  // (the ladder's steps: group, a heading over its channels' columns) has a heading of two rows.
  const kColumns = [
    {key: 'index', label: '#', numeric: true, cell: (f) => ({text: String(f.index + 1)})},
    {key: 'file', label: 'File', link: true},
    {key: 'format', label: 'Format'},
    {key: 'duration', label: 'Duration', numeric: true,
     cell: (f) => (f.duration === null ? {text: kNone, title: f.frames === null ? '' :
                                          'raw input gives no sample rate (--sample-rate)'} :
                                         {text: clock_text(f.frames, f.rate),
                                          title: f.frames + ' frames at ' + f.rate + ' Hz'})},
    {key: 'frames', label: 'Frames', numeric: true, cell: (f) => ({text: frames_text(f)})},
    {key: 'lead_ratio', label: 'Lead ratio', numeric: true, cell: (f) => ratio_cell(f, 'lead'),
     cut: (f) => f.lead_cut !== null},
    {key: 'follow_ratio', label: 'Follow ratio', numeric: true,
     cell: (f) => ratio_cell(f, 'follow'), cut: (f) => f.follow_cut !== null},
    // Six decimals, a tie up, as the tool's tables (toFixed rounds the exact value, ties up).
    {key: 'lead_bits', label: 'Lead bits per value', numeric: true,
     cell: (f) => ({text: fixed(f.lead_bits, 6)})},
    {key: 'follow_bits', label: 'Follow bits per value', numeric: true,
     cell: (f) => ({text: fixed(f.follow_bits, 6)})},
    {key: 'status', label: 'Status'},
    {key: 'error', label: 'Problem', verbatim: true},
  ];

  // The corpus table's columns: first a box to tick a recording for the comparison (when two or
  // more were measured), then kColumns, then, when a file was measured with --explain, the
  // ladder's steps.
  const comparable_files = measured_count >= 2;
  const table_columns = [].concat(
      comparable_files ? [{key: 'compare', label: 'Compare', control: true}] : [], kColumns,
      files.some((f) => f.explain) ? explain.step_columns() : []);

  // Where a file goes when the table is sorted by a column: 0 a comparable figure, 1 one that
  // is not (a cut channel's ratio), 2 none.
  function sort_rank(file, column) {
    const value = file[column.key];
    if (value === null || value === undefined) return 2;
    return column.cut && column.cut(file) ? 1 : 0;
  }

  // The files in the order of a column, ascending or not: comparable figures in that order, then
  // the others in the order of the arguments.
  function sorted_files(column, ascending) {
    return files.slice().sort(function (a, b) {
      const rank = sort_rank(a, column) - sort_rank(b, column);
      if (rank !== 0 || sort_rank(a, column) !== 0) return rank !== 0 ? rank : a.index - b.index;
      const x = a[column.key];
      const y = b[column.key];
      const order = column.numeric ? x - y : String(x).localeCompare(String(y));
      return order !== 0 ? (ascending ? order : -order) : a.index - b.index;
    });
  }

  // The frames measured: their count, and for an excerpt which of the input's they are.
  function frames_text(file) {
    if (file.frames === null) return null;
    if (file.first_frame === 0 && file.frames === file.input_frames) return String(file.frames);
    return file.frames + ' (' + file.first_frame + '\u2013' + (file.first_frame + file.frames - 1) +
           ' of ' + file.input_frames + ')';
  }

  // The box that ticks a file for the comparison (none for a file that was not measured).
  function compare_box(file) {
    const td = el('td', {'class': 'compare', 'data-column': 'compare'});
    if (!file.analysis) return td;
    const box = el('input', {type: 'checkbox', 'aria-label': 'Compare ' +
                             (file.index + 1) + '. ' + visible_text(file.file)});
    box.addEventListener('change', () => comparison.tick(file.index, box.checked));
    td.append(box);
    return td;
  }

  // The table's heading: one row, or two where columns are grouped (a group's heading spans its
  // columns, each other heading both rows). Each column's heading sorts by it.
  function table_head(on_sort) {
    const grouped = table_columns.some((c) => c.group);
    const rows = grouped ? [el('tr'), el('tr')] : [el('tr')];
    const cells = [];
    let group = null;
    for (const column of table_columns) {
      const th = el('th', {'class': column.numeric ? 'number' : '', scope: 'col',
                           'data-column': column.key});
      if (column.control) {
        th.textContent = column.label;
      } else {
        const what = column.group ? column.group + ', ' + column.label : column.label;
        const button = el('button', {type: 'button', text: column.label,
                                     title: column.title || 'Sort by ' + what.toLowerCase()});
        button.addEventListener('click', () => on_sort(column, th));
        th.append(button);
        cells.push(th);
      }
      if (!column.group) {
        if (grouped) th.setAttribute('rowspan', '2');
        rows[0].append(th);
        group = null;
        continue;
      }
      if (group === null || group.name !== column.group) {
        group = {name: column.group, columns: 0,
                 th: el('th', {'class': 'group', scope: 'colgroup', text: column.group,
                               title: column.group_title || ''})};
        rows[0].append(group.th);
      }
      group.columns += 1;
      group.th.colSpan = group.columns;
      rows[1].append(th);
    }
    return {rows: rows, cells: cells};
  }

  function corpus_table() {
    const table = el('table', {id: 'corpus-table'});
    const body = el('tbody');
    const rows = files.map(function (file) {
      const tr = el('tr', {'class': 'status-' + file.status, 'data-index': String(file.index)});
      for (const column of table_columns) {
        if (column.control) {
          tr.append(compare_box(file));
          continue;
        }
        const value = file[column.key];
        const cell = column.cell ? column.cell(file) :
                     {text: value, title: column.numeric && value !== null ? String(value) : ''};
        let shown = cell.text;
        // A missing figure is a dash; a missing problem is nothing at all.
        if (shown === null || shown === undefined) shown = column.key === 'error' ? '' : kNone;
        const attributes = {'class': column.numeric ? 'number' : '', 'data-column': column.key};
        if (cell.title) attributes.title = cell.title;
        if (column.cut && column.cut(file)) attributes['class'] += ' not-comparable';
        let td;
        if (column.link) {
          td = el('td', attributes, verbatim('a', shown, {href: '#' + file.id}));
        } else if (column.verbatim) {
          td = verbatim('td', shown, attributes);
        } else {
          td = el('td', Object.assign(attributes, {text: String(shown)}));
        }
        tr.append(td);
      }
      return tr;
    });
    let sorted_by = null;
    let ascending = true;
    const head = table_head(function (column, th) {
      ascending = sorted_by === column.key ? !ascending : true;
      sorted_by = column.key;
      for (const other of head.cells) other.removeAttribute('aria-sort');
      th.setAttribute('aria-sort', ascending ? 'ascending' : 'descending');
      for (const file of sorted_files(column, ascending)) body.append(rows[file.index]);
    });
    for (const row of rows) body.append(row);
    table.append(el('thead', null, ...head.rows), body);
    return el('div', {'class': 'table-scroll'}, table);
  }

  const kStatusMarkers = [
    {status: 'ok', label: 'ok (circles)', style: 'circle', colour: kLeadColour},
    {status: 'cut', label: 'a channel cut short (triangles)', style: 'triangle',
     colour: kFollowColour},
    {status: 'mismatch', label: 'mismatch (crosses)', style: 'crossRot', colour: kOtherColour},
  ];

  // An axis of ratios for the corpus chart: the comparable ratios' range and, when a channel was
  // cut, a band after all of them where its point stands (at cut_at, its tick labelled "cut").
  function ratio_axis(comparable, any_cut) {
    let low = comparable.length ? Math.min.apply(null, comparable) : 0;
    let high = comparable.length ? Math.max.apply(null, comparable) : 1;
    const span = high - low || Math.abs(high) / 10 || 0.1;
    if (!any_cut) return {low: low, high: high, cut_at: null};
    return {low: low, high: high, cut_at: high + span * 0.3, band_from: high + span * 0.15,
            max: high + span * 0.4};
  }

  // Chart.js options for a ratio axis: its range, and the cut band's tick.
  function ratio_scale(axis, title) {
    const scale = {title: {display: true, text: title}};
    if (axis.cut_at === null) return scale;
    return Object.assign(scale, {
      max: axis.max,
      afterBuildTicks: function (built) {
        built.ticks = built.ticks.filter((tick) => tick.value < axis.band_from);
        built.ticks.push({value: axis.cut_at});
      },
      ticks: {
        callback: function (value, index, ticks) {
          if (value === axis.cut_at) return 'cut';
          return Chart.Ticks.formatters.numeric.call(
              this, value, index, ticks.filter((tick) => tick.value !== axis.cut_at));
        },
      },
    });
  }

  // Shades the cut bands, so that their points are not read as ratios.
  const cut_band_plugin = {
    id: 'cutBands',
    beforeDatasetsDraw: function (chart, args, options) {
      const ctx = chart.ctx;
      const area = chart.chartArea;
      ctx.save();
      ctx.fillStyle = 'rgba(0, 0, 0, 0.07)';
      if (options.x !== null) {
        const from = chart.scales.x.getPixelForValue(options.x);
        ctx.fillRect(from, area.top, area.right - from, area.bottom - area.top);
      }
      if (options.y !== null) {
        const from = chart.scales.y.getPixelForValue(options.y);
        ctx.fillRect(area.left, area.top, area.right - area.left, from - area.top);
      }
      ctx.restore();
    },
  };

  // Chart.js's legend items, each line's drawn with its dashes: with point styles, Chart.js
  // takes an item's dashes from its points, which have none.
  function labels_with_dashes(chart) {
    return Chart.defaults.plugins.legend.labels.generateLabels(chart).map(function (item) {
      const dash = chart.data.datasets[item.datasetIndex].borderDash;
      return dash ? Object.assign(item, {lineDash: dash}) : item;
    });
  }

  function ratio_scatter(canvas) {
    const measured = files.filter((f) => f.analysis !== null);
    const comparable = (channel) => measured.filter((f) => f[channel + '_cut'] === null)
                                            .map((f) => f[channel + '_ratio']);
    const all = comparable('lead').concat(comparable('follow'));
    const x_axis = ratio_axis(all, measured.some((f) => f.lead_cut !== null));
    const y_axis = ratio_axis(all, measured.some((f) => f.follow_cut !== null));
    const datasets = kStatusMarkers.map(function (marker) {
      return {
        label: marker.label,
        data: measured.filter((f) => f.status === marker.status).map(function (f) {
          return {x: f.lead_cut === null ? f.lead_ratio : x_axis.cut_at,
                  y: f.follow_cut === null ? f.follow_ratio : y_axis.cut_at, file: f};
        }),
        pointStyle: marker.style,
        pointRadius: 7,
        pointHoverRadius: 9,
        borderWidth: 2,
        borderColor: marker.colour,
        backgroundColor: marker.colour + '66',
      };
    }).filter((dataset) => dataset.data.length > 0);
    if (all.length > 0) {
      const low = Math.min.apply(null, all);
      const high = Math.max.apply(null, all);
      datasets.push({
        label: 'follow ratio = lead ratio (dashed line)',
        data: [{x: low, y: low}, {x: high, y: high}],
        showLine: true,
        pointRadius: 0,
        pointHoverRadius: 0,
        pointStyle: 'line',
        borderDash: kDashes.dashed,
        borderWidth: 1.5,
        borderColor: kGreyColour,
        backgroundColor: kGreyColour,
      });
    }
    const ratio_words = function (file, channel) {
      const cut = file[channel + '_cut'];
      const text = file[channel + '_ratio_text'];
      return channel + ' ' + (cut === null ? text : 'cut at frame ' + cut + ' (ratio ' + text +
                                                    ', not comparable)');
    };
    const chart = new Chart(canvas, {
      type: 'scatter',
      data: {datasets: datasets},
      plugins: [cut_band_plugin],
      options: {
        plugins: {
          title: {display: true, text: 'Lead against follow ratio, one point per recording ' +
                                       '(click a point for its section)'},
          legend: {labels: {usePointStyle: true, generateLabels: labels_with_dashes}},
          tooltip: {
            filter: (item) => item.raw.file !== undefined,
            callbacks: {
              label: (item) => visible_text(item.raw.file.file) + ': ' +
                               ratio_words(item.raw.file, 'lead') + ', ' +
                               ratio_words(item.raw.file, 'follow'),
            },
          },
          cutBands: {x: x_axis.cut_at === null ? null : x_axis.band_from,
                     y: y_axis.cut_at === null ? null : y_axis.band_from},
        },
        scales: {
          x: ratio_scale(x_axis, 'lead ratio (coded size / raw size)'),
          y: ratio_scale(y_axis, 'follow ratio (coded size / raw size)'),
        },
        onHover: function (event, elements, chart) {
          const over = elements.some((e) => chart.data.datasets[e.datasetIndex].data[e.index].file);
          chart.canvas.style.cursor = over ? 'pointer' : 'default';
        },
        onClick: function (event, elements, chart) {
          for (const element of elements) {
            const point = chart.data.datasets[element.datasetIndex].data[element.index];
            if (point.file) {
              window.location.hash = '#' + point.file.id;
              return;
            }
          }
        },
      },
    });
    drawn.push({file: null, kind: 'scatter', library: 'Chart.js', chart: chart});
  }

  main.append(el('h2', {id: 'recordings', text: 'Recordings'}));
  main.append(el('p', {'class': 'hint', text: 'Click a column\'s heading to sort by it, again ' +
                                              'to reverse; a file\'s name leads to its section. ' +
                                              'A cut channel\'s ratio covers only the values ' +
                                              'before its cut: it sorts after every other.' +
                                              (comparable_files ? ' Tick two or more ' +
                                               'recordings to compare them (Compare, below).' :
                                               '')}));
  main.append(corpus_table());
  if (files.some((f) => f.analysis !== null) && files.length > 1) {
    const canvas = el('canvas', {id: 'ratio-scatter', role: 'img',
                                 'aria-label': 'Lead against follow ratio, one point per recording'});
    main.append(el('div', {'class': 'chart-box scatter-box'}, canvas));
    if (files.some((f) => f.lead_cut !== null || f.follow_cut !== null)) {
      main.append(el('p', {'class': 'note',
                           text: 'A channel cut short stands in the shaded band marked "cut", ' +
                                 'after every ratio it cannot be compared with.'}));
    }
    ratio_scatter(canvas);
  }
  if (files.length > 1 && files.some((f) => f.explain)) explain.stage_charts(main, files);
  // The comparison of the recordings ticked in the table, after the corpus's charts.
  const comparison = comparable_files ? explain.comparison(main, files) : null;

  // ---- One section per file ----

  function facts(file) {
    const a = file.analysis;
    const list = el('dl', {'class': 'facts'});
    function fact(term, value) {
      list.append(el('dt', {text: term}), el('dd', {text: value}));
    }
    fact('Status', kStatusWords[file.status]);
    if (!a) return list;
    const input = a.input;
    // libsndfile's description names the container itself ("WAV (Microsoft)"); raw input's
    // describes the layout.
    const description = input.format_description || '';
    const format = description.startsWith(input.format) ? description :
                   description ? input.format + ': ' + description : input.format;
    fact('Format', format + ', ' + input.encoding +
                   (input.converted_to_16_bit ? ' (measured after converting it to 16 bits)' : ''));
    fact('Sample rate', input.sample_rate ? input.sample_rate + ' Hz' :
                        file.rate ? file.rate + ' Hz (given with --sample-rate: raw input gives none)' :
                                    'not given (raw input)');
    fact('Channels measured', 'follow: channel ' + input.follow_channel + ', lead: channel ' +
                              input.lead_channel + ' of ' + input.channels);
    fact('Duration', (file.rate ? clock_text(a.frames, file.rate) : kNone) + ' (' + a.frames +
                     ' frames)');
    if (a.frames !== a.input.frames) {
      fact('Excerpt', 'frames ' + a.first_frame + ' to ' + (a.first_frame + a.frames - 1) +
                      ' of the ' + a.input.frames + ', measured as a recording of their own');
    }
    for (const name of ['lead', 'follow']) {
      const channel = a[name];
      const capital = name === 'lead' ? 'Lead' : 'Follow';
      const cut = file[name + '_cut'];
      fact(capital + ' channel', 'ratio ' + file[name + '_ratio_text'] +
                                 (cut === null ? '' : ' (coding stopped at frame ' + cut +
                                                      ': not comparable with other ratios)') +
                                 ', ' + fixed(channel.bits_per_value, 6) + ' bits per value, ' +
                                 channel.stream_bytes + ' bytes coded, ' + channel.coded_values +
                                 ' values coded, ' + channel.verified + ' verified' +
                                 (channel.defect ? ', ' + channel.defect + ' unsolved unknowns' : ''));
    }
    return list;
  }

  // Each section's charts are drawn when it comes near the screen (or the page is printed), so
  // that a corpus of hundreds of files opens at once.
  const pending = new Map();
  const observer = new IntersectionObserver(function (entries) {
    for (const entry of entries) {
      if (entry.isIntersecting) draw_section(entry.target);
    }
  }, {rootMargin: '400px 0px'});

  function draw_section(section) {
    const draw = pending.get(section);
    if (!draw) return;
    pending.delete(section);
    observer.unobserve(section);
    draw();
  }

  window.addEventListener('beforeprint', function () {
    for (const section of Array.from(pending.keys())) draw_section(section);
    for (const entry of drawn) entry.chart.resize();
  });

  for (const file of files) {
    const section = el('section', {id: file.id, 'class': 'recording status-' + file.status});
    const heading = el('h2', {text: (file.index + 1) + '. '});
    heading.append(verbatim('span', file.file));
    section.append(heading);
    section.append(facts(file));
    if (file.error) section.append(verbatim('p', file.error, {'class': 'problem'}));
    main.append(section);
    if (!file.analysis) continue;
    const ladder = el('div', {'class': 'ladder'});
    const timeline = el('div', {'class': 'timeline'});
    const model = el('div');
    const coefficients = el('div');
    if (file.explain) section.append(el('h3', {text: 'Why the bits go: the ladder'}), ladder);
    section.append(el('h3', {text: 'Timeline'}), timeline,
                   el('h3', {text: 'The model: 24 bit positions'}), model,
                   el('h3', {text: 'The predictors\' coefficients by lag'}), coefficients);
    pending.set(section, function () {
      if (file.explain) explain.draw_ladder(ladder, file);
      draw_timeline(timeline, file);
      draw_model(model, file);
      draw_coefficients(coefficients, file);
    });
    observer.observe(section);
  }

  // ---- A file's timeline: charts on one time axis, zoomed together (dygraphs) ----
  //
  // Each chart is a function of its own (bits_chart, level_chart, gain_chart; explain.js's
  // inter_channel_chart and compare_chart) that names its series and hands them to time_chart,
  // which lays every chart out alike: the same side gutters, so that the same moment stands at
  // the same x in each, whether or not a chart has a right axis.

  // The gutters beside a time chart's plot area, in pixels.
  const kTimeLayout = {
    tick: 3,            // an axis's tick marks (dygraphs' axisTickSize)
    left_labels: 56,    // the left axis's tick labels; its title stands at the far left
    right_labels: 52,   // the right axis's tick labels
    right_title: 24,    // the right axis's title, beyond its tick labels
    padding: 10,        // above the highest and below the lowest value (0 dBFS is not the frame)
  };
  const kLeftGutter = kTimeLayout.left_labels + 2 * kTimeLayout.tick;
  const kRightGutter = kTimeLayout.right_labels + 2 * kTimeLayout.tick + kTimeLayout.right_title;

  function time_label(file, timeline) {
    if (file.rate) return 'time (s)';
    return 'time (s, at ' + timeline.sample_rate + ' frames a second: raw input gives no rate)';
  }

  // Where a channel's figures end: at its cut (the index its coding stopped at), or with the
  // recording; counted from the input's start, as the timeline's frames are.
  function channel_end(file, channel) {
    const cut = file[channel + '_cut'];
    return file.first_frame + (cut === null ? file.frames : cut);
  }

  // A series of a time chart: its figures ({per_segment: values}, one per segment, or {whole:
  // value}, one figure for the channel's whole coded stretch), the channel they belong to, and
  // the name its legend gives it, which says how it is drawn: with the dash kDashes[dash]
  // (drawing: more of dygraphs' options for it) and, with a mark (kMarks), that mark along it.
  // A series' figures end where its channel's coding does, or, with to_end, with the recording.
  // A series may name its own file (file; the chart's by default), and start switched off
  // (hidden).
  function line(name, channel, dash, figures, drawing, mark) {
    return Object.assign({label: name + ' (' + dash + (mark ? ', ' + mark.name : '') + ')',
                          channel: channel, dash: dash, mark: mark || null,
                          colour: kColours[channel], drawing: drawing || {}}, figures);
  }

  // The frames a second a file's times go by: its timeline's, else its own (44100 for raw input
  // without --sample-rate, as the timeline takes it).
  function frames_per_second(file) {
    const timeline = file.analysis.timeline;
    return timeline ? timeline.sample_rate : file.rate || 44100;
  }

  // Where a series' figures end, in frames of its file counted from the input's start (an
  // excerpt's begin later): its channel's cut or the recording's end.
  function series_end(s) {
    return s.to_end || !s.channel ? s.file.first_frame + s.file.frames :
                                    channel_end(s.file, s.channel);
  }

  // Rows [time, value...], one at each segment's start, and one where each series' figures end
  // (its channel's cut, or the recording's end), where a step plot draws its last step to; with
  // series of several files, at each of theirs. A series' figures are null from its end on, and
  // where a figure is null (not finite: silence in dBFS). A file without a timeline has its
  // whole figure from 0 to its end.
  function step_rows(series) {
    const times = new Set();
    for (const file of new Set(series.map((s) => s.file))) {
      const timeline = file.analysis.timeline;
      const rate = frames_per_second(file);
      if (!timeline || timeline.first_frame.length === 0) {
        times.add(0);
        continue;
      }
      const starts = timeline.first_frame;
      for (const start of starts) times.add(start / rate);
      times.add(Math.min(starts[starts.length - 1] + timeline.segment_frames,
                         file.first_frame + file.frames) / rate);
    }
    for (const s of series) times.add(series_end(s) / frames_per_second(s.file));
    const segment = series.map(() => 0);
    return Array.from(times).sort((a, b) => a - b).map(function (time) {
      const row = [time];
      series.forEach(function (s, i) {
        const rate = frames_per_second(s.file);
        if (time >= series_end(s) / rate) {
          row.push(null);
        } else if ('whole' in s) {
          row.push(s.whole);
        } else {
          const starts = s.file.analysis.timeline.first_frame;
          while (segment[i] + 1 < starts.length && starts[segment[i] + 1] / rate <= time) {
            segment[i] += 1;
          }
          row.push(segment[i] < s.per_segment.length ? s.per_segment[segment[i]] : null);
        }
      });
      return row;
    });
  }

  // Draws a series as steps in one unbroken path, so that its dashes run on along it (dygraphs'
  // own step plot starts each step afresh, which draws every dash as its first stroke, solid
  // where steps are a few pixels wide); a gap ends the step before it where the gap begins.
  function step_plotter(e) {
    const ctx = e.drawingContext;
    const pattern = e.dygraph.getOption('strokePattern', e.setName);
    ctx.save();
    ctx.setLineDash(pattern || []);
    ctx.strokeStyle = e.color;
    ctx.lineWidth = e.strokeWidth;
    ctx.beginPath();
    let previous = null;
    for (const point of e.points) {
      if (point.canvasy === null || Number.isNaN(point.canvasy)) {
        if (previous !== null) ctx.lineTo(point.canvasx, previous.canvasy);
        previous = null;
        continue;
      }
      if (previous === null) {
        ctx.moveTo(point.canvasx, point.canvasy);
      } else {
        ctx.lineTo(point.canvasx, previous.canvasy);
        ctx.lineTo(point.canvasx, point.canvasy);
      }
      previous = point;
    }
    ctx.stroke();
    ctx.restore();
  }

  // Draws a line's mark every kMarkSpacing pixels along its steps, from mark.offset pixels into
  // the plot area (so that the marks of different lines stand apart), solid whatever the line's
  // dashes.
  const kMarkSpacing = 72;
  function draw_marks(e, mark) {
    const ctx = e.drawingContext;
    const right = e.plotArea.x + e.plotArea.w;
    const shape = Dygraph.Circles[mark.shape];
    const points = e.points;
    ctx.save();
    ctx.setLineDash([]);
    ctx.lineWidth = 1.5;
    let x = e.plotArea.x + mark.offset;
    // Each step runs from its point to the next one's x, at its point's height.
    for (let i = 0; i + 1 < points.length && x <= right; i += 1) {
      const y = points[i].canvasy;
      if (y === null || Number.isNaN(y)) continue;
      while (x < points[i].canvasx) x += kMarkSpacing;
      for (; x < points[i + 1].canvasx && x <= right; x += kMarkSpacing) {
        shape(e.dygraph, e.setName, ctx, x, y, e.color, 4);
      }
    }
    ctx.restore();
  }

  // dygraphs' plotter for a chart's lines: step_plotter, and the marks of those that have them
  // (marks: by label).
  function marked_step_plotter(marks) {
    return function (e) {
      step_plotter(e);
      if (marks[e.setName]) draw_marks(e, marks[e.setName]);
    };
  }

  // Ticks at whole numbers only, for counts: from 0 up, in steps of 1, 2 or 5 times a power of
  // ten, at least pixelsPerLabel apart.
  function whole_number_ticks(low, high, pixels, opts) {
    const room = Math.max(1, Math.floor(pixels / opts('pixelsPerLabel')));
    let step = 1;
    find: for (let scale = 1; high - low > 0 && scale < 1e15; scale *= 10) {
      for (const multiple of [1, 2, 5]) {
        step = multiple * scale;
        if (step * room >= high - low) break find;
      }
    }
    const ticks = [];
    for (let value = Math.max(0, Math.ceil(low / step) * step); value <= high; value += step) {
      ticks.push({v: value, label: String(value)});
    }
    return ticks;
  }

  // Draws a vertical line where each cut channel's coding stopped, with its frame.
  function cut_marks(file, timeline) {
    const cuts = ['lead', 'follow'].filter((channel) => file[channel + '_cut'] !== null);
    return function (ctx, area, chart) {
      cuts.forEach(function (channel, index) {
        const frame = file[channel + '_cut'];
        const x = chart.toDomXCoord((file.first_frame + frame) / timeline.sample_rate);
        if (x < area.x - 0.5 || x > area.x + area.w + 0.5) return;
        ctx.save();
        ctx.strokeStyle = kColours[channel];
        ctx.fillStyle = kColours[channel];
        ctx.lineWidth = 2;
        ctx.beginPath();
        ctx.moveTo(x, area.y);
        ctx.lineTo(x, area.y + area.h);
        ctx.stroke();
        ctx.font = 'bold 12px sans-serif';
        const text = channel + ' coding stopped at frame ' + frame;
        const room = area.x + area.w - x;
        ctx.textAlign = room > ctx.measureText(text).width + 8 ? 'left' : 'right';
        ctx.fillText(text, ctx.textAlign === 'left' ? x + 4 : x - 4, area.y + 14 + 15 * index);
        ctx.restore();
      });
    };
  }

  // Why a chart's lines have gaps in this file, one phrase per cause (and channel, unless both
  // have it in the same segments).
  function gap_causes(file, timeline, kind) {
    const causes = [];
    const at = (segment) => clock_text(timeline.first_frame[segment], timeline.sample_rate);
    const segments = (list) => (list.length === 1 ? 'the segment at ' + at(list[0]) :
                                list.length + ' segments (the first at ' + at(list[0]) + ')');
    // The segments of each channel where test(figures, segment) holds, and a phrase for them:
    // words(subject, verb, their segments).
    function cause(test, words) {
      const found = {};
      for (const channel of ['lead', 'follow']) {
        const figures = timeline[channel];
        found[channel] = figures.rms_dbfs.map((_, i) => i).filter((i) => test(figures, i));
      }
      if (found.lead.length && found.lead.join() === found.follow.join()) {
        causes.push(words('both channels', 'are', segments(found.lead)));
        return;
      }
      for (const channel of ['lead', 'follow']) {
        if (found[channel].length) {
          causes.push(words('the ' + channel + ' channel', 'is', segments(found[channel])));
        }
      }
    }
    if (kind === 'bits') {
      cause((f, i) => f.bits_per_value[i] === null,
            (who, verb, where) => who + ' coded no value in ' + where);
    }
    if (kind === 'level' || kind === 'gain') {
      cause((f, i) => f.rms_dbfs[i] === null,
            (who, verb, where) => who + ' ' + verb + ' silent in ' + where +
                                  (kind === 'level' ? ': silence has no level in dBFS' :
                                                      ': without a signal there is no gain'));
    }
    if (kind === 'gain') {
      cause((f, i) => f.rms_dbfs[i] !== null && f.residual_rms_dbfs[i] === null,
            (who, verb, where) => who + (verb === 'is' ? '\'s residual is' : '\' residuals are') +
                                  ' exactly zero in ' + where + ': the gain is infinite');
    }
    for (const channel of ['lead', 'follow']) {
      const cut = file[channel + '_cut'];
      if (cut !== null) {
        causes.push('the ' + channel + ' channel\'s coding stopped at frame ' + cut + ' (' +
                    seconds_text(file.first_frame + cut, timeline.sample_rate) +
                    ' s, the vertical line): its ' +
                    'lines end there');
      }
    }
    return causes;
  }

  // dygraphs' legend, with a marker series' own marker in place of the line it would show, and
  // a marked line's mark after its dash.
  function legend_with_markers(series) {
    const symbols = {};
    const marks = {};
    for (const s of series) {
      if (s.markers) symbols[s.label] = s.symbol;
      if (s.mark) marks[s.label] = s.mark.symbol;
    }
    return function (legend) {
      for (const item of legend.series) {
        if (item.label in symbols) item.dashHTML = symbols[item.label];
        if (item.label in marks) item.dashHTML += ' ' + marks[item.label];
      }
      return Dygraph.Plugins.Legend.defaultFormatter.call(this, legend);
    };
  }

  // A chart on the time axis: its box, its legend beneath it and the note on its gaps, laid out
  // as every other; series of line() (axis: 'y2' puts one on the right axis) or marker series
  // ({label, channel, colour, per_segment, symbol: the marker in the legend, markers: dygraphs'
  // options}, on the right axis). The chart is a file's (its timeline's cuts marked, its gaps
  // said), or, with file null, of the files its series name (chart_options' xlabel and causes
  // then say what the file's would). chart_options: dygraphs' options, and right_title (the
  // right axis's title), right_axis (its options, in place of whole counts' ticks), causes (the
  // note's phrases), entry (more fields of its entry in drawn).
  function time_chart(parent, kind, file, series, chart_options) {
    const {right_title, right_axis: right_options, causes, entry, ...options} = chart_options;
    const timeline = file ? file.analysis.timeline : null;
    for (const s of series) if (!s.file) s.file = file;
    const box = el('div', {'class': 'timeline-chart' + (options.showRangeSelector ? ' with-range' : ''),
                           role: 'img', 'aria-label': options.title, 'data-kind': kind});
    const legend = el('div', {'class': 'timeline-legend'});
    legend.style.marginLeft = kLeftGutter + 'px';
    parent.append(box, legend);
    const right_axis = series.some((s) => s.markers || s.axis === 'y2');
    const series_options = {};
    const marks = {};
    for (const s of series) {
      series_options[s.label] = s.markers ?
          Object.assign({axis: 'y2', plotter: Dygraph.Plotters.linePlotter}, s.markers) :
          Object.assign({strokePattern: kDashes[s.dash].length ? kDashes[s.dash] : null},
                        s.axis === 'y2' ? {axis: 'y2'} : {}, s.drawing);
      if (s.mark) marks[s.label] = s.mark;
    }
    const chart = new Dygraph(box, step_rows(series), Object.assign({
      legend: 'always',
      labelsDiv: legend,
      labelsSeparateLines: false,
      plotter: marked_step_plotter(marks),
      strokeWidth: 1.5,
      animatedZooms: false,
      titleHeight: 26,
      xlabel: file ? time_label(file, timeline) : 'time (s)',
      labels: ['time'].concat(series.map((s) => s.label)),
      colors: series.map((s) => s.colour),
      visibility: series.map((s) => !s.hidden),
      series: series_options,
      // The same gutters for every chart: the right one holds a right axis's labels and title
      // where there is one, and is left empty where there is none.
      axisTickSize: kTimeLayout.tick,
      rightGap: right_axis ? kTimeLayout.right_title : kRightGutter,
      yRangePad: kTimeLayout.padding,
      axes: {
        x: {valueFormatter: (seconds) => seconds.toFixed(3) + ' s'},
        y: {axisLabelWidth: kTimeLayout.left_labels},
        y2: Object.assign({axisLabelWidth: kTimeLayout.right_labels, independentTicks: true},
                          right_options || {includeZero: true, ticker: whole_number_ticks,
                                            valueFormatter: (count) => String(count)}),
      },
      underlayCallback: file ? cut_marks(file, timeline) : null,
      legendFormatter: legend_with_markers(series),
    }, options));
    if (right_axis) {
      // dygraphs puts its right axis's title over the tick labels: this one stands beyond them,
      // on one line.
      const area = chart.getArea();
      const title = el('div', {'class': 'right-axis-title', text: right_title});
      title.style.top = area.y + 'px';
      title.style.height = area.h + 'px';
      title.style.width = kTimeLayout.right_title + 'px';
      box.append(title);
    }
    const phrases = causes || gap_causes(file, timeline, kind);
    if (phrases.length) {
      parent.append(el('p', {'class': 'note gaps',
                             text: 'Gaps: ' + phrases.join('; ') + '.'}));
    }
    drawn.push(Object.assign({file: file ? file.index : null, kind: kind, library: 'dygraphs',
                              chart: chart}, entry));
    return chart;
  }

  // Each channel's bits per value, segment by segment and for the whole file; with --explain,
  // the ladder's rungs segment by segment too, each switched on and off by a box of its own
  // (explain.rung_series).
  function bits_chart(parent, file) {
    const a = file.analysis;
    const timeline = a.timeline;
    const whole = (channel) => (file[channel + '_cut'] === null ? channel + ', whole file' :
                                                                  channel + ', up to its cut');
    const rungs = explain.rung_series(parent, file);
    return time_chart(parent, 'bits', file, [
      line('lead', 'lead', 'solid', {per_segment: timeline.lead.bits_per_value}),
      line('follow', 'follow', 'dashed', {per_segment: timeline.follow.bits_per_value}),
      line(whole('lead'), 'lead', 'dotted', {whole: a.lead.bits_per_value}, {strokeWidth: 2}),
      line(whole('follow'), 'follow', 'dot-dash', {whole: a.follow.bits_per_value},
           {strokeWidth: 2}),
    ].concat(rungs), {
      title: 'Bits per value over time',
      ylabel: 'bits per value',
      showRangeSelector: true,
      rangeSelectorHeight: 32,
      // With the range selector dygraphs makes a drag pan; here it zooms, as on the other two.
      interactionModel: Dygraph.defaultInteractionModel,
    });
  }

  function level_chart(parent, file) {
    const timeline = file.analysis.timeline;
    const lead = timeline.lead;
    const follow = timeline.follow;
    const series = [
      line('lead RMS', 'lead', 'solid', {per_segment: lead.rms_dbfs}),
      line('follow RMS', 'follow', 'dashed', {per_segment: follow.rms_dbfs}),
      line('lead peak', 'lead', 'dotted', {per_segment: lead.peak_dbfs}, {strokeWidth: 1}),
      line('follow peak', 'follow', 'dot-dash', {per_segment: follow.peak_dbfs}, {strokeWidth: 1}),
    ];
    // No marker where none clipped.
    const counts = (values) => values.map((count) => (count > 0 ? count : null));
    const any_clipped = lead.clipped.concat(follow.clipped).some((count) => count > 0);
    if (any_clipped) {
      const markers = {strokeWidth: 0, drawPoints: true, pointSize: 4, stepPlot: false};
      series.push({label: 'lead clipped samples per segment (squares, right axis)',
                   channel: 'lead', colour: kLeadColour, per_segment: counts(lead.clipped),
                   symbol: '\u25A0',
                   markers: Object.assign({drawPointCallback: Dygraph.Circles.SQUARE,
                                           drawHighlightPointCallback: Dygraph.Circles.SQUARE},
                                          markers)});
      series.push({label: 'follow clipped samples per segment (triangles, right axis)',
                   channel: 'follow', colour: kFollowColour, per_segment: counts(follow.clipped),
                   symbol: '\u25B2',
                   markers: Object.assign({drawPointCallback: Dygraph.Circles.TRIANGLE,
                                           drawHighlightPointCallback: Dygraph.Circles.TRIANGLE},
                                          markers)});
    }
    return time_chart(parent, 'level', file, series, {
      title: 'Signal level' + (any_clipped ? ' and samples at the 16-bit limits' :
                                             ' (no sample at the 16-bit limits)'),
      ylabel: 'level (dBFS)',
      right_title: 'clipped samples',
    });
  }

  function gain_chart(parent, file) {
    const timeline = file.analysis.timeline;
    return time_chart(parent, 'gain', file, [
      line('lead', 'lead', 'solid', {per_segment: timeline.lead.prediction_gain_db}),
      line('follow', 'follow', 'dashed', {per_segment: timeline.follow.prediction_gain_db}),
    ], {
      title: 'Prediction gain: signal RMS over residual RMS',
      ylabel: 'prediction gain (dB)',
    });
  }

  function draw_timeline(parent, file) {
    const timeline = file.analysis.timeline;
    if (!timeline || !timeline.first_frame || timeline.first_frame.length === 0) {
      parent.append(el('p', {'class': 'note', text: 'This measurement carries no timeline.'}));
      return;
    }
    parent.append(el('p', {'class': 'hint',
                           text: 'Each step is one segment of ' + timeline.segment_frames +
                                 ' frames. Drag across a chart to zoom into a stretch, ' +
                                 'shift-drag to move along it, double-click to zoom out; or ' +
                                 'move the window under the first chart. The charts zoom ' +
                                 'together.'}));
    const charts = [bits_chart(parent, file), level_chart(parent, file), gain_chart(parent, file)];
    if (file.explain && file.explain.per_segment) {
      charts.push(explain.inter_channel_chart(parent, file));
    }
    Dygraph.synchronize(charts, {zoom: true, selection: true, range: false});
  }

  // ---- A file's model and predictors: Chart.js ----

  function chart_canvas(parent, box_class, label) {
    const canvas = el('canvas', {role: 'img', 'aria-label': label});
    parent.append(el('div', {'class': 'chart-box ' + box_class}, canvas));
    return canvas;
  }

  function details_table(parent, summary, header, rows) {
    const table = el('table');
    table.append(el('thead', null, el('tr', null, ...header.map(function (text, column) {
      return el('th', {'class': column === 0 ? '' : 'number', scope: 'col', text: text});
    }))));
    const body = el('tbody');
    for (const cells of rows) {
      body.append(el('tr', null, ...cells.map(function (text, column) {
        return el('td', {'class': column === 0 ? '' : 'number', text: text});
      })));
    }
    table.append(body);
    parent.append(el('details', null, el('summary', {text: summary}),
                     el('div', {'class': 'table-scroll'}, table)));
  }

  function draw_model(parent, file) {
    const model = file.analysis.model;
    const positions = model.map((entry, position) => String(position));
    const canvas = chart_canvas(parent, 'model-box', 'The model\'s 24 bit positions');
    const chart = new Chart(canvas, {
      type: 'bar',
      data: {
        labels: positions,
        datasets: [
          {label: 'visits (filled bars)', data: model.map((e) => e.visits), yAxisID: 'count',
           backgroundColor: kLeadColour, borderColor: kLeadColour, borderWidth: 1, order: 2},
          {label: 'stops (outlined bars)', data: model.map((e) => e.stops), yAxisID: 'count',
           backgroundColor: 'rgba(255, 255, 255, 0.6)', borderColor: kFollowColour,
           borderWidth: 2, order: 1},
          {type: 'line', label: 'bit probability (dashed line, circles, right axis)',
           data: model.map((e) => e.bit_probability), yAxisID: 'probability',
           borderColor: kGreyColour, backgroundColor: kGreyColour, borderDash: kDashes.dashed,
           pointStyle: 'circle', pointRadius: 3, borderWidth: 1.5, order: 0},
        ],
      },
      options: {
        plugins: {
          title: {display: true,
                  text: 'Values that reached (visits) and ended at (stops) each position, and ' +
                        'the probability given to each bit symbol there'},
          // In the datasets' order; the line is drawn over the bars all the same.
          legend: {labels: {sort: (a, b) => a.datasetIndex - b.datasetIndex}},
        },
        scales: {
          x: {title: {display: true, text: 'position in a value\'s code (0 first)'}},
          count: {type: 'logarithmic', position: 'left',
                  title: {display: true, text: 'values (log scale)'}},
          probability: {position: 'right', min: 0, max: 0.5, grid: {drawOnChartArea: false},
                        title: {display: true, text: 'bit probability (each of 0 and 1)'}},
        },
      },
    });
    drawn.push({file: file.index, kind: 'model', library: 'Chart.js', chart: chart});
    details_table(parent, 'The model as a table', ['position', 'visits', 'stops', 'bit probability'],
                  model.map((e, position) => [String(position), String(e.visits),
                                              String(e.stops), String(e.bit_probability)]));
  }

  // The predictors' inputs in the order of their coefficients: lead t-1..t-4, follow t-1..t-4,
  // lead t-5..t-8, follow t-5..t-8, lead t-9..t-12, follow t-9..t-12, the constant term and (the
  // follow channel's only) the lead channel's current sample.
  function coefficient_index(from, lag) {
    const block = Math.floor((lag - 1) / 4);
    return block * 8 + (from === 'follow' ? 4 : 0) + (lag - 1) % 4;
  }
  const kLags = [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12];

  function coefficient_name(index) {
    if (index === 24) return 'constant term';
    if (index === 25) return 'lead, same frame';
    const from = index % 8 < 4 ? 'lead' : 'follow';
    const lag = Math.floor(index / 8) * 4 + index % 4 + 1;
    return from + ', ' + lag + ' back';
  }

  function by_lag(coefficients, from) {
    return kLags.map(function (lag) {
      if (lag === 0) return from === 'lead' && coefficients.length > 25 ? coefficients[25].value : null;
      return coefficients[coefficient_index(from, lag)].value;
    });
  }

  function draw_coefficients(parent, file) {
    const a = file.analysis;
    const boxes = el('div', {'class': 'coefficient-boxes'});
    parent.append(boxes);
    for (const channel of ['lead', 'follow']) {
      const coefficients = a[channel].coefficients;
      const canvas = chart_canvas(boxes, 'coefficient-box',
                                  'The ' + channel + ' channel\'s predictor by lag');
      const chart = new Chart(canvas, {
        type: 'line',
        data: {
          labels: kLags.map(String),
          datasets: [
            {label: 'the lead channel\'s samples (solid line, circles)',
             data: by_lag(coefficients, 'lead'), borderColor: kLeadColour,
             backgroundColor: kLeadColour, pointStyle: 'circle', pointRadius: 4, borderWidth: 2},
            {label: 'the follow channel\'s samples (dashed line, triangles)',
             data: by_lag(coefficients, 'follow'), borderColor: kFollowColour,
             backgroundColor: kFollowColour, pointStyle: 'triangle', pointRadius: 5,
             borderDash: kDashes.dashed, borderWidth: 2},
          ],
        },
        options: {
          plugins: {
            title: {display: true,
                    text: 'The ' + channel + ' channel\'s predictor: constant term ' +
                          exact(coefficients[24])},
            legend: {labels: {usePointStyle: true}},
          },
          scales: {
            x: {title: {display: true, text: 'lag (samples back; 0: the same frame)'}},
            y: {title: {display: true, text: 'coefficient (weight, no unit)'}},
          },
        },
      });
      drawn.push({file: file.index, kind: channel + '-coefficients', library: 'Chart.js',
                  chart: chart});
    }
    const rows = a.follow.coefficients.map(function (coefficient, index) {
      const lead = index < a.lead.coefficients.length ? exact(a.lead.coefficients[index]) :
                                                         'not an input';
      return [coefficient_name(index), lead, exact(coefficient)];
    });
    details_table(parent, 'The coefficients as a table',
                  ['input', 'lead channel\'s predictor', 'follow channel\'s predictor'], rows);
    if (a.lead.defect || a.follow.defect) {
      parent.append(el('p', {'class': 'note',
                             text: 'Unsolved coefficients (NaN) are left out of the charts: the ' +
                                   'lead channel has ' + a.lead.defect + ', the follow channel ' +
                                   a.follow.defect + '.'}));
    }
  }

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
})();
