import test from 'node:test';
import assert from 'node:assert/strict';
import { placeFor, recordVisit, resolveRoute, rewriteOf, sitePathOf } from '../../renderer/app/shell/routes.mjs';

function routeOf(fragment, editOrigin = '#videos') {
  const r = resolveRoute(fragment);
  return { ...r, place: placeFor({ fragment, sitePage: r.sitePage, view: r.view, editOrigin }) };
}

test('the route table: views, site pages, the editor and fragments that name nothing', () => {
  const cases = [
    ['', null, 'creer', 'creer'],
    ['nothing', null, 'creer', 'creer'],
    ['creer', null, 'creer', 'creer'],
    ['videos', null, 'videos', 'videos'],
    ['reglages', null, 'reglages', 'none'],
    ['edit/p1/3', null, 'edit', 'videos'],
    ['edit/p1', null, 'creer', 'creer'],
    ['edit/p1/3/x', null, 'creer', 'creer'],
    ['compte', 'compte', 'reglages', 'none'],
    ['projet', 'projet', 'videos', 'project'],
    ['nouveau', 'nouveau', 'videos', 'project'],
    ['lumora', 'lumora', 'lumora', 'lumora'],
    ['bibliotheque', 'bibliotheque', 'videos', 'videos'],
    ['calendrier', 'calendrier', 'videos', 'calendar'],
    ['trier', 'trier', 'videos', 'videos'],
    ['site/' + encodeURIComponent('/dashboard/videos?jobId=ab-12'), '/dashboard/videos?jobId=ab-12', 'videos', 'videos'],
    ['site/' + encodeURIComponent('/dashboard/lumora/gains'), '/dashboard/lumora/gains', 'videos', 'lumora'],
    ['site/' + encodeURIComponent('/admin'), null, 'creer', 'creer'],
    ['site/' + encodeURIComponent('/dashboard/../x'), null, 'creer', 'creer'],
    ['site/%E0%A4%A', null, 'creer', 'creer'],
  ];
  for (const [fragment, sitePage, view, place] of cases) {
    const r = routeOf(fragment);
    assert.deepEqual([r.sitePage, r.view, r.place], [sitePage, view, place], fragment);
  }
  assert.deepEqual(resolveRoute('edit/p%201/3').edit, { projectId: 'p 1', clipIndex: 3 });
  assert.equal(routeOf('edit/p1/3', '#creer').place, 'creer');
});

test('the site path pattern, at and one past each of its limits', () => {
  const path = (n) => '/dashboard/' + 'a'.repeat(n);
  const query = (n) => '?' + 'b'.repeat(n);
  const cases = [
    [path(1), true],
    [path(200), true],
    [path(201), false],
    ['/dashboard/', false],
    [path(5) + query(1), true],
    [path(5) + query(200), true],
    [path(5) + query(201), false],
    [path(5) + '?', false],
    ['/dashboard/a b', false],
    ['/dashboard/x?a=1&b=%20.c-d_e', true],
    ['/dashboard/x?a=<b>', false],
    ['//dashboard/x', false],
  ];
  for (const [p, ok] of cases) {
    assert.equal(sitePathOf('site/' + encodeURIComponent(p)), ok ? p : null, p.length + ' ' + p.slice(0, 30));
  }
  assert.equal(sitePathOf('compte'), null);
});

test('clip and live fragments are rewritten', () => {
  assert.equal(rewriteOf('clip/p1/3'), 'edit/p1/3');
  assert.equal(rewriteOf('clip/p1/x'), null);
  assert.equal(rewriteOf('clip//3'), null);
  assert.equal(rewriteOf('live'), 'creer');
  assert.equal(rewriteOf('creer'), null);
});

test('the editor returns where it was opened from', () => {
  const nav = { lastHash: null, previousHash: null, pagesSeen: 0, editOrigin: '#videos' };
  for (const f of ['creer', 'edit/p1/3']) recordVisit(nav, f);
  assert.equal(nav.editOrigin, '#creer');
  const nav2 = { lastHash: null, previousHash: null, pagesSeen: 0, editOrigin: '#videos' };
  for (const f of ['videos', 'edit/p1/3', 'edit/p1/4', 'edit/p1/4']) recordVisit(nav2, f);
  assert.equal(nav2.editOrigin, '#videos');
  assert.equal(nav2.previousHash, 'edit/p1/3');
  assert.equal(nav2.pagesSeen, 3);
  const nav3 = { lastHash: null, previousHash: null, pagesSeen: 0, editOrigin: '#creer' };
  for (const f of ['compte', 'edit/p1/3']) recordVisit(nav3, f);
  assert.equal(nav3.editOrigin, '#videos');
});
