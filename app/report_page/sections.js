// sections.js - one section per file: what was read and what each channel's coding gave, then
// its charts (with --explain its ladder first, then its timeline, its model and its predictors),
// each section's drawn when it comes near the screen (or the page is printed), so that a corpus
// of hundreds of files opens at once.
(function (page) {
  'use strict';

  const {kNone, fixed, clock_text} = page.format;
  const {el, verbatim} = page.dom;
  const {drawn} = page.charts;
  const {draw_ladder} = page.ladder;
  const {draw_timeline} = page.timeline;
  const {draw_model, draw_coefficients} = page.model;

  const kStatusWords = {
    ok: 'ok: measured, both channels verified',
    cut: 'cut: a channel\'s coding ended early',
    mismatch: 'mismatch: a decoded value differed from the coded one',
    error: 'error: not measured',
  };

  // What was read, and what each channel's coding gave.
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

  // A section per file in main, each drawn when it comes near the screen, and all before the
  // page is printed.
  function file_sections(main, files) {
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
        if (file.explain) draw_ladder(ladder, file);
        draw_timeline(timeline, file);
        draw_model(model, file);
        draw_coefficients(coefficients, file);
      });
      observer.observe(section);
    }
  }

  page.sections = {file_sections: file_sections};
})(globalThis.stereoRatioPage = globalThis.stereoRatioPage || {});
