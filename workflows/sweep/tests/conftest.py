import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SWEEP = os.path.dirname(HERE)
sys.path[:0] = [SWEEP, os.path.join(os.path.dirname(os.path.dirname(SWEEP)), "python")]
