// corpus_table.js - the corpus: a summary in words, and the table of every file, sortable by
// any column, with a box per file that ticks it for the comparison.
(function (page) {
  'use strict';

  const {kNone, fixed, clock_text, visible_text} = page.format;
  const {el, verbatim} = page.dom;
  const {step_columns} = page.ladder;

  function summary_text(files) {
    const counts = {ok: 0, cut: 0, mismatch: 0, error: 0};
    for (const file of files) counts[file.status] += 1;
    const parts = [files.length + (files.length === 1 ? ' recording' : ' recordings')];
    parts.push(counts.ok + ' measured and verified');
    if (counts.cut) parts.push(counts.cut + ' with a channel cut short');
    if (counts.mismatch) parts.push(counts.mismatch + ' with a mismatch');
    if (counts.error) parts.push(counts.error + ' not measured');
    return parts.join(', ') + '.';
  }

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

  // The frames measured: their count, and for an excerpt which of the input's they are.
  function frames_text(file) {
    if (file.frames === null) return null;
    if (file.first_frame === 0 && file.frames === file.input_frames) return String(file.frames);
    return file.frames + ' (' + file.first_frame + '\u2013' + (file.first_frame + file.frames - 1) +
           ' of ' + file.input_frames + ')';
  }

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

  // The corpus table's columns: first a box to tick a recording for the comparison (comparable:
  // when two or more were measured), then kColumns, then, when a file was measured with
  // --explain, the ladder's steps.
  function table_columns(files, comparable) {
    return [].concat(
        comparable ? [{key: 'compare', label: 'Compare', control: true}] : [], kColumns,
        files.some((f) => f.explain) ? step_columns(files) : []);
  }

  // Where a file goes when the table is sorted by a column: 0 a comparable figure, 1 one that
  // is not (a cut channel's ratio), 2 none.
  function sort_rank(file, column) {
    const value = file[column.key];
    if (value === null || value === undefined) return 2;
    return column.cut && column.cut(file) ? 1 : 0;
  }

  // The files in the order of a column, ascending or not: comparable figures in that order, then
  // the others in the order of the arguments.
  function sorted_files(files, column, ascending) {
    return files.slice().sort(function (a, b) {
      const rank = sort_rank(a, column) - sort_rank(b, column);
      if (rank !== 0 || sort_rank(a, column) !== 0) return rank !== 0 ? rank : a.index - b.index;
      const x = a[column.key];
      const y = b[column.key];
      const order = column.numeric ? x - y : String(x).localeCompare(String(y));
      return order !== 0 ? (ascending ? order : -order) : a.index - b.index;
    });
  }

  // The box that ticks a file for the comparison (none for a file that was not measured):
  // on_tick(index, on) when it changes.
  function compare_box(file, on_tick) {
    const td = el('td', {'class': 'compare', 'data-column': 'compare'});
    if (!file.analysis) return td;
    const box = el('input', {type: 'checkbox', 'aria-label': 'Compare ' +
                             (file.index + 1) + '. ' + visible_text(file.file)});
    box.addEventListener('change', () => on_tick(file.index, box.checked));
    td.append(box);
    return td;
  }

  // The table's heading: one row, or two where columns are grouped (a group's heading spans its
  // columns, each other heading both rows). Each column's heading sorts by it.
  function table_head(columns, on_sort) {
    const grouped = columns.some((c) => c.group);
    const rows = grouped ? [el('tr'), el('tr')] : [el('tr')];
    const cells = [];
    let group = null;
    for (const column of columns) {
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

  // The table of the files in columns (table_columns), in its scrolling box; on_tick(index, on)
  // when a file's box for the comparison changes.
  function corpus_table(files, columns, on_tick) {
    const table = el('table', {id: 'corpus-table'});
    const body = el('tbody');
    const rows = files.map(function (file) {
      const tr = el('tr', {'class': 'status-' + file.status, 'data-index': String(file.index)});
      for (const column of columns) {
        if (column.control) {
          tr.append(compare_box(file, on_tick));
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
    const head = table_head(columns, function (column, th) {
      ascending = sorted_by === column.key ? !ascending : true;
      sorted_by = column.key;
      for (const other of head.cells) other.removeAttribute('aria-sort');
      th.setAttribute('aria-sort', ascending ? 'ascending' : 'descending');
      for (const file of sorted_files(files, column, ascending)) body.append(rows[file.index]);
    });
    for (const row of rows) body.append(row);
    table.append(el('thead', null, ...head.rows), body);
    return el('div', {'class': 'table-scroll corpus'}, table);
  }

  page.corpus_table = {
    kColumns: kColumns,
    summary_text: summary_text,
    ratio_cell: ratio_cell,
    frames_text: frames_text,
    table_columns: table_columns,
    sort_rank: sort_rank,
    sorted_files: sorted_files,
    corpus_table: corpus_table,
  };
})(globalThis.stereoRatioPage = globalThis.stereoRatioPage || {});
