"""Parameter sweeps: a configuration turned into runs with their seeds
(plan), the jobs that run and analyse them (batch), the statistics gathered
per point (aggregate), and the Snakemake workflow that ties them together
(the Snakefile beside these modules, run by ``mtsim-sweep``).  Uses
:mod:`mtsim.runs`, :mod:`mtsim.analysis` and :mod:`mtsim.io`."""
