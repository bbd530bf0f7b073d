// load.js - the report page's scripts for the tests beside this file: each file in the build's
// order, run as a script in this process's global scope (as the page runs them, one after the
// other, though there as one script), with no page around it: no document, window or charting
// library, so that a script that reached for one as it loads fails here. All but the last, the
// entry (main.js), which builds the page. Exports the namespace they fill
// (globalThis.stereoRatioPage).
//
// SR_PAGE_SCRIPTS names the files, separated by ':', as ctest gives them from
// cmake/report_assets.cmake's list: ctest -R PageScripts runs these tests.
'use strict';

const fs = require('node:fs');
const vm = require('node:vm');

const list = process.env.SR_PAGE_SCRIPTS;
if (!list) {
  throw new Error('SR_PAGE_SCRIPTS names no scripts: run these tests through ctest ' +
                  '(ctest -R PageScripts), which gives them the build\'s list');
}
for (const file of list.split(':').slice(0, -1)) {
  vm.runInThisContext(fs.readFileSync(file, 'utf8'), {filename: file});
}

module.exports = globalThis.stereoRatioPage;
