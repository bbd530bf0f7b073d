// compare.js - recordings compared: the files ticked in the corpus table, one of their figures
// per segment overlaid on one time axis (each from its own start, each file in a colour and a
// mark of its own): the bits per value as coded, or, for files measured with --explain, a rung
// or the reference coder, the reader picking which; one recording minus another on the same
// axis; and, for the files measured with --explain, their ladders side by side. It needs no
// --explain: every measured file has its bits per value.
(function (page) {
  'use strict';

  const {clock_text, visible_text} = page.format;
  const {el, verbatim} = page.dom;
  const {marks, file_styles} = page.style;
  const {drawn} = page.charts;
  const {frames_per_second, step_rows} = page.time_axis;
  const {time_chart} = page.time_chart;
  const {kChannels, kFigureWords, ladder_chart} = page.ladder;
  const {segment_figures, kDashes, kColours} = page.differences;

  function compared_name(file) {
    return (file.index + 1) + '. ' + visible_text(file.file);
  }

  // The figures the comparison offers: as coded, then each the compared files have per segment
  // (a rung, the reference coder), in the order of the first file that has it: {key, name,
  // title}.
  function compare_figures(chosen) {
    const figures = [{key: 'coded', name: 'as coded', title: 'bits per value as coded'}];
    for (const file of chosen) {
      for (const figure of segment_figures(file)) {
        if (!figures.some((f) => f.key === figure.key)) {
          figures.push({key: figure.key, name: figure.name, title: figure.title});
        }
      }
    }
    return figures;
  }

  // A file's lines of a figure: {figure: 'lead' | 'follow' | 'both', file, channel, and
  // per_segment or whole}, each channel's and, for a difference, both channels'; none where the
  // file has not the figure, and both channels' alone for the reference coder. A file without
  // a timeline has its whole-file figures as coded.
  function figure_lines(file, key, with_both) {
    const wanted = with_both ? ['lead', 'follow', 'both'] : kChannels;
    const timeline = file.analysis.timeline;
    if (key === 'coded' && !timeline) {
      const a = file.analysis;
      const values = a.lead.coded_values + a.follow.coded_values;
      const whole = {lead: a.lead.bits_per_value, follow: a.follow.bits_per_value,
                     both: values > 0 && a.lead.stream_bytes !== undefined &&
                           file.lead_cut === null && file.follow_cut === null ?
                           8 * (a.lead.stream_bytes + a.follow.stream_bytes) / values : null};
      return wanted.map((figure) => ({figure: figure, file: file,
                                      channel: figure === 'both' ? null : figure,
                                      whole: whole[figure]}));
    }
    const found = segment_figures(file).find((f) => f.key === key);
    if (!found) return [];
    const lines = key === 'reference' ? ['both'] : wanted;
    // As coded, a channel's figures end at its cut; the rungs cost every value, to the end.
    return lines.filter((figure) => found[figure])
                .map((figure) => ({figure: figure, file: file,
                                   channel: figure === 'both' ? null : figure,
                                   to_end: key !== 'coded',
                                   per_segment: found[figure]}));
  }

  // Why the overlay's lines end or stand apart, or a file has none.
  function compare_causes(chosen, key) {
    const causes = [];
    const ends = chosen.map((f) => clock_text(f.first_frame + f.frames, frames_per_second(f)));
    if (new Set(ends).size > 1) {
      causes.push('each recording\'s lines end with it: ' +
                  chosen.map((f, k) => compared_name(f) + ' at ' + ends[k]).join(', '));
    }
    for (const file of chosen) {
      if (key && key !== 'coded' && figure_lines(file, key, false).length === 0) {
        causes.push(compared_name(file) + ' has no such figures (measured without --explain, ' +
                    'or without --reference): no lines');
        continue;
      }
      const rung = key && /^R\d$/.test(key) && file.explain ?
                   kChannels.map((c) => (file.explain[c].rungs.find((r) => r.rung === key) ||
                                         {unsolved: 0}).unsolved) : [];
      if (rung.some((n) => n > 0)) {
        causes.push(compared_name(file) + ': ' + key + ' left coefficients unsolved (lead ' +
                    rung[0] + ', follow ' + rung[1] + ')');
      }
      for (const channel of kChannels) {
        const cut = file[channel + '_cut'];
        if (cut !== null && (!key || key === 'coded')) {
          causes.push(compared_name(file) + ': the ' + channel + ' channel\'s coding stopped ' +
                      'at frame ' + cut + ', where its line ends');
        }
      }
      if (!file.analysis.timeline) {
        causes.push(compared_name(file) + ' has no timeline: its lines are its whole-file ' +
                    'figures');
      } else if (!file.rate) {
        causes.push(compared_name(file) + ' gives no sample rate: it is timed at ' +
                    file.analysis.timeline.sample_rate + ' frames a second');
      }
    }
    return causes;
  }

  // The compared files' figure (key: as coded unless it says), a series per file and channel
  // (both channels' for the reference coder), each file's in its own colour and with its own
  // mark (style.file_styles), its lead channel solid, its follow dashed and both dotted; on one
  // time axis (time_axis.step_rows), each from its own start.
  function compare_series(chosen, key, name) {
    const series = [];
    chosen.forEach(function (file, k) {
      const style = file_styles[k % file_styles.length];
      const mark = marks[style.mark];
      for (const lines of figure_lines(file, key || 'coded', false)) {
        const dash = kDashes[lines.figure];
        const what = !key || key === 'coded' ? lines.figure :
                     lines.figure === 'both' ? name + ', both channels' :
                     lines.figure + ' ' + name;
        series.push(Object.assign(lines, {
          label: compared_name(file) + ', ' + what + ' (' + dash + ', ' + mark.name + ')',
          dash: dash, colour: style.colour, drawing: {},
          mark: Object.assign({offset: 6 + 11 * k +
                                        36 * ['lead', 'follow', 'both'].indexOf(lines.figure)},
                              mark),
        }));
      }
    });
    return series;
  }

  // One recording minus another, figure by figure, on one time axis, each from its own start:
  // rows [time, lead, follow, both] of minuend - subtrahend where both have a figure at that
  // time (time_axis.step_rows aligns their segments), null elsewhere, up to the shorter one's
  // end.
  function difference_rows(subtrahend, minuend) {
    const series = subtrahend.concat(minuend);
    const end = Math.min(...series.map((s) => (s.file.first_frame + s.file.frames) /
                                              frames_per_second(s.file)));
    const rows = step_rows(series).filter((row) => row[0] <= end);
    const n = subtrahend.length;
    return rows.map(function (row) {
      const out = [row[0]];
      for (let i = 0; i < n; i += 1) {
        const a = row[1 + i];
        const b = row[1 + n + i];
        out.push(a === null || b === null ? null : b - a);
      }
      return out;
    });
  }

  // The difference's series, named: "2. demo.wav − 1. story.wav, lead: R4 (solid)".
  function difference_series(subtrahend, minuend, figures, name) {
    return figures.map((figure) => ({
      label: compared_name(minuend) + ' \u2212 ' + compared_name(subtrahend) + ', ' +
             kFigureWords[figure] + ': ' + name + ' (' + kDashes[figure] + ')',
      channel: null, dash: kDashes[figure], colour: kColours[figure], drawing: {},
      strokeWidth: 1.5, figure: figure,
    }));
  }

  // The overlay of the compared files' figure, from each one's start.
  function compare_chart(parent, chosen, figure) {
    return time_chart(parent, 'compare-bits', null, compare_series(chosen, figure.key,
                                                                   figure.name), {
      title: figure.key === 'coded' ? 'Bits per value over time, the recordings overlaid' :
             figure.title + ' over time, the recordings overlaid',
      ylabel: 'bits per value',
      includeZero: true,
      xlabel: 'time from each recording\'s start (s)',
      showRangeSelector: true,
      rangeSelectorHeight: 32,
      interactionModel: Dygraph.defaultInteractionModel,
      causes: compare_causes(chosen, figure.key),
      entry: {compared: chosen.map((f) => f.index), figure: figure.key},
    });
  }

  // One of the compared recordings minus another, the pair picked by two selects.
  function compare_difference_chart(parent, chosen, figure, pair) {
    const [a, b] = pair.map((index) => chosen.find((f) => f.index === index));
    const a_lines = figure_lines(a, figure.key, true);
    const b_lines = figure_lines(b, figure.key, true);
    const figures = ['lead', 'follow', 'both'].filter(
        (f) => a_lines.some((l) => l.figure === f) && b_lines.some((l) => l.figure === f));
    const pick = (lines) => figures.map((f) => lines.find((l) => l.figure === f));
    const causes = [];
    const ends = [a, b].map((f) => (f.first_frame + f.frames) / frames_per_second(f));
    if (ends[0] !== ends[1]) {
      const shorter = ends[0] < ends[1] ? a : b;
      causes.push('the difference ends with the shorter recording, ' + compared_name(shorter) +
                  ', at ' + clock_text(shorter.first_frame + shorter.frames,
                                       frames_per_second(shorter)));
    }
    for (const file of [a, b]) {
      for (const channel of kChannels) {
        if (figure.key === 'coded' && file[channel + '_cut'] !== null) {
          causes.push(compared_name(file) + '\'s ' + channel + ' channel was coded up to frame ' +
                      file[channel + '_cut'] + ': its difference ends there');
        }
      }
    }
    if (figures.length === 0) {
      parent.append(el('p', {'class': 'note', text: 'No difference: ' + compared_name(
          a_lines.length ? b : a) + ' has no ' + figure.title + '.'}));
      return null;
    }
    return time_chart(parent, 'compare-differences', null,
                      difference_series(a, b, figures, figure.name), {
      title: compared_name(b) + ' \u2212 ' + compared_name(a) + ': ' + figure.title,
      ylabel: '\u0394 bits per value',
      xlabel: 'time from each recording\'s start (s)',
      rows: difference_rows(pick(a_lines), pick(b_lines)),
      causes: causes,
      entry: {compared: [b.index, a.index], figure: figure.key},
    });
  }

  function compare_ladders(parent, chosen) {
    const both = chosen.some((f) => f.explain && (f.explain.both || f.explain.reference));
    const grid = el('div', {'class': 'compare-ladders' + (both ? ' with-both' : '')});
    for (const file of chosen) {
      const cell = el('div', {'class': 'compare-ladder'});
      cell.append(verbatim('h4', compared_name(file)));
      if (file.explain) {
        ladder_chart(cell, file, 'compare-ladder', 'The ladder', true);
      } else {
        cell.append(el('p', {'class': 'note',
                             text: 'Measured without --explain: no ladder (its bits per value ' +
                                   'are in the chart above).'}));
      }
      grid.append(cell);
    }
    parent.append(grid);
  }

  // A select of the compared files, the one at `chosen` selected.
  function file_select(files, chosen, label, side) {
    const select = el('select', {'aria-label': label, 'data-side': side});
    for (const file of files) {
      const option = el('option', {value: String(file.index), text: compared_name(file)});
      option.selected = file.index === chosen;
      select.append(option);
    }
    return select;
  }

  // The section under the corpus table that compares the recordings ticked there; tick(index,
  // on) ticks one on or off and draws the comparison again, as a change of the figure compared
  // or of the two set against each other does.
  function comparison(parent, files) {
    const ticked = new Set();
    const section = el('section', {id: 'compare', 'class': 'compare'});
    const content = el('div');
    section.append(el('h2', {text: 'Compare'}), content);
    parent.append(section);
    let entries = [];
    let figure_key = 'coded';
    let pair = null;
    function draw() {
      for (const entry of entries) {
        drawn.splice(drawn.indexOf(entry), 1);
        entry.chart.destroy();
      }
      content.replaceChildren();
      const chosen = files.filter((f) => ticked.has(f.index));
      if (chosen.length < 2) {
        content.append(el('p', {'class': 'hint',
                                text: 'Tick two or more recordings in the table above (its ' +
                                      'first column) to see their bits per value over time on ' +
                                      'one axis and their ladders side by side.' +
                                      (chosen.length === 1 ? ' One is ticked.' : '')}));
        entries = [];
        return;
      }
      const before = drawn.length;
      const figures = compare_figures(chosen);
      if (!figures.some((f) => f.key === figure_key)) figure_key = 'coded';
      const figure = figures.find((f) => f.key === figure_key);
      const indices = chosen.map((f) => f.index);
      if (!pair || !pair.every((i) => indices.includes(i))) {
        pair = [indices[0], indices[1]];
      }
      content.append(el('p', {'class': 'hint',
                              text: 'Each recording has its own colour and marks; its lead ' +
                                    'channel is solid, its follow channel dashed' +
                                    (figure_key === 'reference' ? ', both channels dotted' : '') +
                                    '. Drag across the chart to zoom, double-click to zoom ' +
                                    'out.'}));
      if (figures.length > 1) {
        const choice = el('div', {'class': 'rung-choice', role: 'radiogroup',
                                  'aria-label': 'The figure compared'});
        choice.append(el('span', {text: 'Figure compared: '}));
        for (const f of figures) {
          const radio = el('input', {type: 'radio', name: 'compare-figure', value: f.key,
                                     'data-rung': f.key});
          radio.checked = f.key === figure_key;
          radio.addEventListener('change', function () {
            figure_key = f.key;
            draw();
          });
          choice.append(el('label', {title: f.title}, radio, ' ' + f.name));
        }
        content.append(choice);
      }
      compare_chart(content, chosen, figure);
      content.append(el('h3', {text: 'One recording minus another'}));
      const minuend = file_select(chosen, pair[1], 'the recording shown', 'minuend');
      const subtrahend = file_select(chosen, pair[0], 'the recording it is set against',
                                     'subtrahend');
      const picked = function () {
        pair = [Number(subtrahend.value), Number(minuend.value)];
        draw();
      };
      minuend.addEventListener('change', picked);
      subtrahend.addEventListener('change', picked);
      content.append(el('div', {'class': 'difference-choice'}, minuend,
                        el('span', {text: ' \u2212 '}), subtrahend,
                        el('span', {text: ': ' + figure.title + ', on one time axis, each from ' +
                                          'its own start'})));
      if (pair[0] === pair[1]) {
        content.append(el('p', {'class': 'note', text: 'Pick two different recordings.'}));
      } else {
        compare_difference_chart(content, chosen, figure, pair);
      }
      content.append(el('h3', {text: 'Their ladders'}));
      compare_ladders(content, chosen);
      entries = drawn.slice(before);
    }
    draw();
    return {
      tick: function (index, on) {
        if (on) {
          ticked.add(index);
        } else {
          ticked.delete(index);
        }
        draw();
      },
    };
  }

  page.compare = {
    compared_name: compared_name,
    compare_figures: compare_figures,
    figure_lines: figure_lines,
    compare_series: compare_series,
    compare_causes: compare_causes,
    difference_rows: difference_rows,
    comparison: comparison,
  };
})(globalThis.stereoRatioPage = globalThis.stereoRatioPage || {});
